// This program's SKF functions for the handle calls and the PIN check
// stand before the software token's (found with dlsym(RTLD_NEXT)): each
// logs which handle it was given (or made) before the token sees the call,
// and a hook can run inside a call, standing for what another thread would
// do right then.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "skf.h"

namespace tokenlog {

// One token call: its SKF function and the handle it named or made
// (null for SKF_DisConnectDev, the application for SKF_VerifyPIN).
struct Call {
    std::string function;
    HANDLE handle = nullptr;
};

// Empties the log and drops any hook; logging starts.
void reset();
// Stops or starts logging (a long run need not keep its calls).
void pause(bool paused);
std::vector<Call> calls();

// Runs `hook` once, inside the next call of `function`: for SKF_DigestInit
// and SKF_MacInit once the token has made the handle, for the other
// functions before the token sees the call.
void runInside(const std::string &function, std::function<void()> hook);

// From inside a hook: runs `between` with the token layer's lock as the
// call the hook is in leaves it when it returns. Another thread can take
// the layer meanwhile exactly when it could between this thread's token
// calls: at once, unless this thread holds the layer beyond its calls.
void betweenCalls(const std::function<void()> &between);

// Waits until `times` calls of `function` are logged from call number
// `from` on, at most `bound`; false when the time ran out first.
bool awaitCalls(const std::string &function, std::size_t from, std::chrono::milliseconds bound, int times = 1);

// The calls that named `handle` after the first SKF_DisConnectDev that
// follows call number `from` (the log's size at some earlier point).
std::vector<std::string> callsAfterDisconnect(HANDLE handle, std::size_t from = 0);
// The handle the first call of `function` from call number `from` on named
// or made; null when there is none.
HANDLE handleOf(const std::string &function, std::size_t from);
// The number of that call; none when there is none.
std::optional<std::size_t> positionOf(const std::string &function, std::size_t from);

}  // namespace tokenlog
