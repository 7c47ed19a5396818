// Module status values and session roles.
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
