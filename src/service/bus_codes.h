// Error numbers of the daemon's bus replies. Each refusal or failure is an
// errno-style error reply carrying the number as its errno and as its
// decimal message text; some methods pass a token or self-test code through
// instead.
#pragma once

// A token operation failed (also: no caller process id at Open, a session
// or channel that cannot be made, device information unreadable).
inline constexpr int kBusTokenFailure = 1;
// The session named in the call is unknown to a handler's own lookup.
inline constexpr int kBusNoSuchSession = 3;
// The module status is below the method's minimum YdrInit / YdrWork.
inline constexpr int kBusStatusBelowInit = 4;
inline constexpr int kBusStatusBelowWork = 8;
// The caller does not own the session, or the session's role is refused.
inline constexpr int kBusCallerRefused = 9;
// The arguments cannot be read or fail the handler's own checks.
inline constexpr int kBusBadParameters = 4097;
inline constexpr int kBusOutOfMemory = 4101;
