// Module status values and the codes the bus handlers answer with.
#pragma once

// The module status. Handlers compare it numerically against their minimum.
enum YdrStatus : int {
    YdrSelftest = 0,
    YdrError = 1,
    YdrInit = 2,
    YdrWork = 3,
};

// Role of a session, granted by a successful PIN verification.
enum SessionRole : int {
    RoleNone = 0,
    RoleAdmin = 1,
    RoleUser = 2,
};

// Error numbers of the bus replies (sent as the errno and as "%d" text).
inline constexpr int kBusTokenFailure = 1;
inline constexpr int kBusNoSuchSession = 3;
inline constexpr int kBusStatusBelowInit = 4;
inline constexpr int kBusStatusBelowWork = 8;
inline constexpr int kBusCallerRefused = 9;
inline constexpr int kBusBadParameters = 4097;
inline constexpr int kBusOutOfMemory = 4101;
