// Switching the module to another token at a client's request.
#pragma once

#include "module_context.h"

// Answers of switchToToken.
inline constexpr int kSwitchDone = 0;
inline constexpr int kSwitchRefused = 1;

// Makes the token `deviceName` the one in use.
// - The token already in use: nothing to do, kSwitchDone.
// - A name that no present token has: kSwitchRefused, with the connection
//   untouched.
// - Another present token: under moduleMutex, connected and tested as on
//   its arrival (connectAndTestToken), so the status follows its self-test
//   and the sessions' handles of the connection before are forgotten.
//   When it cannot be connected, the token in use before is connected and
//   tested again the same way, and when that fails too every session is
//   closed; kSwitchRefused in both cases.
int switchToToken(ModuleContext *context, const char *deviceName);
