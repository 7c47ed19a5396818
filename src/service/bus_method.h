// The fixed facts of each bus method, and of each bus object as a table of
// them. Every method is served by one dispatch function (bus_dispatch.h),
// which finds the row of the called member and hands its handler a
// BusRequest (bus_request.h).
#pragma once

#include <span>

#include "bus_codes.h"
#include "ydr_status.h"

class BusRequest;

// The lowest module status a method serves, and its refusal code.
struct StatusRule {
    int minimum;
    int refusalCode;
    // Also served at YdrInit while the module is held for a user-PIN
    // unblock (user_pin_hold.h).
    bool servesUserPinHold = false;
};
// Served in every status.
inline constexpr StatusRule kAnyStatus{YdrSelftest, 0};
// Served unless a self-test runs.
inline constexpr StatusRule kNotDuringSelfTest{YdrError, kBusStatusBelowWork};
inline constexpr StatusRule kNeedsInit{YdrInit, kBusStatusBelowInit};
// Served from YdrError up, so that it can lead out of it; refused during a
// self-test with the code of kNeedsInit.
inline constexpr StatusRule kLeadsOutOfError{YdrError, kBusStatusBelowInit};
inline constexpr StatusRule kNeedsWork{YdrWork, kBusStatusBelowWork};
inline constexpr StatusRule kNeedsWorkOrUserPinHold{YdrWork, kBusStatusBelowWork, true};

// Which session roles a method serves.
enum class RoleRule {
    Any,       // no role check
    Verified,  // any role but RoleNone
    Admin,     // RoleAdmin only
    User,      // RoleUser only
};

struct BusMethod {
    const char *member;
    const char *in;
    const char *out;
    int (*handler)(BusRequest &request);
    StatusRule status = kAnyStatus;
    RoleRule role = RoleRule::Any;
    // Audited (AUTH) on a role refusal; may hold one %d for the role. Null:
    // the refusal writes no record.
    const char *roleRefusalText = nullptr;
    // The first argument is a session id that the method checks.
    bool takesSession = false;
};

// One bus object: its path and interface and its methods in table order.
struct BusObjectEntry {
    const char *path;
    const char *interface;
    std::span<const BusMethod> methods;
};

// The row of `member`, or null.
const BusMethod *findBusMethod(const BusObjectEntry &object, const char *member);
