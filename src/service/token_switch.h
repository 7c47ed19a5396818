// Switching the module to another token at a client's request.
#pragma once

#include "module_context.h"

// Answers of switchToToken.
inline constexpr int kSwitchDone = 0;
inline constexpr int kSwitchRefused = 1;

// Makes the token `deviceName` the one in use.
// - The token already in use: nothing to do, kSwitchDone; in YdrError it
//   is connected and tested again as below (the way out of YdrError).
// - A name that no present token has: kSwitchRefused, with the connection
//   untouched.
// - Another present token: under moduleMutex, every session's verified
//   state ends (sessions stay open with role none) and the token is
//   connected and tested as on its arrival (connectTokenInUse), so the
//   status follows its self-test and the sessions' handles of the
//   connection before are forgotten. When it cannot be connected or fails
//   its self-test, the token in use before is connected and tested again
//   the same way, and when that cannot be connected either every session
//   is closed; kSwitchRefused in these cases.
int switchToToken(ModuleContext *context, const char *deviceName);
