/*
 * Puts logging wrappers in front of the SKF digest, MAC, cipher-init, close, PIN and disconnect
 * calls, forwarding each to the next definition found through dlsym(RTLD_NEXT). Each wrapper
 * records its function name and handle in one log shared under logMutex. Calls that take a handle
 * are logged before they are forwarded. Calls that make a handle are forwarded first, so the new
 * handle can be logged. After logging, a one-shot hook set by runInside runs if its function name
 * matches, and the query functions copy the log and scan it from a given index.
 */
#include "token_call_log.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <utility>

#include "skf/skf_state.h"

namespace {

// Guards logged, paused, hookFunction and hook; callLogged waits on it.
std::mutex logMutex;
std::condition_variable callLogged;
std::vector<tokenlog::Call> logged;
bool paused = false;
std::string hookFunction;
std::function<void()> hook;

template <typename Function>
Function nextDefinition(const char *name) {
    // RTLD_NEXT skips this object in the lookup order, so the wrapper reaches the token's symbol
    // rather than itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// A paused call returns before notifying. The notification is sent after the lock is released, so
// a woken awaitCalls can take the mutex at once.
void note(const char *function, HANDLE handle) {
    {
        std::lock_guard guard(logMutex);
        if (paused)
            return;
        logged.push_back({function, handle});
    }
    callLogged.notify_all();
}

// Reads logged directly, so the caller must hold logMutex. Example: log [A, B, A] with from 1 and
// function A gives 1.
int countFrom(const std::string &function, std::size_t from) {
    int count = 0;
    for (std::size_t i = from; i < logged.size(); ++i)
        count += logged[i].function == function ? 1 : 0;
    return count;
}

// The hook is swapped out under the lock, so it runs at most once. It runs after the lock is
// released, so it can make token calls that reach note and runHookOf again without blocking on
// this non-recursive mutex.
void runHookOf(const char *function) {
    std::function<void()> due;
    {
        std::lock_guard guard(logMutex);
        if (hook && hookFunction == function)
            due = std::exchange(hook, nullptr);
    }
    if (due)
        due();
}

// A call that names a handle: logged, then the hook, then the token.
template <typename Next>
ULONG naming(const char *function, HANDLE handle, Next &&next) {
    note(function, handle);
    runHookOf(function);
    return next();
}

// A call that makes a handle: the token, then the log and the hook.
template <typename Next>
ULONG making(const char *function, HANDLE *made, Next &&next) {
    // *made is read only after next returns, since the token writes it; a null made is logged as a
    // null handle.
    const ULONG result = next();
    note(function, made != nullptr ? *made : nullptr);
    runHookOf(function);
    return result;
}

}  // namespace

namespace tokenlog {

// hookFunction is left as it was, but a null hook never matches in runHookOf.
void reset() {
    std::lock_guard guard(logMutex);
    logged.clear();
    paused = false;
    hook = nullptr;
}

void pause(bool pausing) {
    std::lock_guard guard(logMutex);
    paused = pausing;
}

std::vector<Call> calls() {
    std::lock_guard guard(logMutex);
    return logged;
}

void runInside(const std::string &function, std::function<void()> inside) {
    std::lock_guard guard(logMutex);
    hookFunction = function;
    hook = std::move(inside);
}

void betweenCalls(const std::function<void()> &between) {
    // The temporary lock takes the layer once more and gives it back: the
    // mutex is the layer's, and this thread holds it for the call.
    std::recursive_mutex &layer = *skf_internal::lockLayer().mutex();
    // A recursive mutex held at more than one level stays held after this one unlock, so other
    // threads keep waiting through between.
    layer.unlock();
    between();
    layer.lock();
}

bool awaitCalls(const std::string &function, std::size_t from, std::chrono::milliseconds bound, int times) {
    std::unique_lock guard(logMutex);
    // The predicate is checked under the lock on every wakeup. The result is false only when the
    // bound passed with the count still short.
    return callLogged.wait_for(guard, bound, [&] { return countFrom(function, from) >= times; });
}

std::vector<std::string> callsAfterDisconnect(HANDLE handle, std::size_t from) {
    std::vector<std::string> found;
    bool disconnected = false;
    const std::vector<Call> all = calls();
    for (std::size_t i = from; i < all.size(); ++i) {
        // Once a disconnect is seen the flag stays set. Example: [Update h, DisConnectDev null,
        // CloseHandle h] from 0 with handle h gives ["SKF_CloseHandle"].
        disconnected = disconnected || all[i].function == "SKF_DisConnectDev";
        if (disconnected && all[i].handle == handle)
            found.push_back(all[i].function);
    }
    return found;
}

HANDLE handleOf(const std::string &function, std::size_t from) {
    const std::optional<std::size_t> position = positionOf(function, from);
    // This takes a second copy of the log; the position still indexes it because entries are only
    // appended, unless reset runs in between.
    return position ? calls()[*position].handle : nullptr;
}

std::optional<std::size_t> positionOf(const std::string &function, std::size_t from) {
    const std::vector<Call> all = calls();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].function == function)
            return i;
    }
    return std::nullopt;
}

}  // namespace tokenlog

// extern "C" keeps the unmangled SKF names, so these definitions match the token's symbols and are
// exported.
#define TOKENLOG_EXPORT extern "C" __attribute__((visibility("default")))

TOKENLOG_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, unsigned char *pucID,
                                     ULONG ulIDLen, HANDLE *phHash) {
    // The function-local static is resolved once, on the first call, with thread-safe
    // initialisation.
    static const auto next =
        nextDefinition<ULONG (*)(DEVHANDLE, ULONG, ECCPUBLICKEYBLOB *, unsigned char *, ULONG, HANDLE *)>(__func__);
    return making(__func__, phHash, [&] { return next(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash); });
}

TOKENLOG_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BYTE *, ULONG)>(__func__);
    return naming(__func__, hHash, [&] { return next(hHash, pbData, ulDataLen); });
}

TOKENLOG_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BYTE *, ULONG *)>(__func__);
    return naming(__func__, hHash, [&] { return next(hHash, pHashData, pulHashLen); });
}

TOKENLOG_EXPORT ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM *pMacParam, HANDLE *phMac) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BLOCKCIPHERPARAM *, HANDLE *)>(__func__);
    // The key is logged under its own label without running a hook; making then logs the MAC
    // handle and runs any "SKF_MacInit" hook.
    note("SKF_MacInit key", hKey);
    return making(__func__, phMac, [&] { return next(hKey, pMacParam, phMac); });
}

TOKENLOG_EXPORT ULONG SKF_MacUpdate(HANDLE hMac, BYTE *pbData, ULONG ulDataLen) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BYTE *, ULONG)>(__func__);
    return naming(__func__, hMac, [&] { return next(hMac, pbData, ulDataLen); });
}

TOKENLOG_EXPORT ULONG SKF_MacFinal(HANDLE hMac, BYTE *pbMacData, ULONG *pulMacDataLen) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BYTE *, ULONG *)>(__func__);
    return naming(__func__, hMac, [&] { return next(hMac, pbMacData, pulMacDataLen); });
}

TOKENLOG_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BLOCKCIPHERPARAM)>(__func__);
    return naming(__func__, hKey, [&] { return next(hKey, EncryptParam); });
}

TOKENLOG_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE, BLOCKCIPHERPARAM)>(__func__);
    return naming(__func__, hKey, [&] { return next(hKey, DecryptParam); });
}

TOKENLOG_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle) {
    static const auto next = nextDefinition<ULONG (*)(HANDLE)>(__func__);
    return naming(__func__, hHandle, [&] { return next(hHandle); });
}

TOKENLOG_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount) {
    static const auto next = nextDefinition<ULONG (*)(HAPPLICATION, ULONG, LPSTR, ULONG *)>(__func__);
    return naming(__func__, hApplication, [&] { return next(hApplication, ulPINType, szPIN, pulRetryCount); });
}

TOKENLOG_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    static const auto next = nextDefinition<ULONG (*)(DEVHANDLE)>(__func__);
    // The device handle is not logged; callsAfterDisconnect finds this entry by its function name.
    return naming(__func__, nullptr, [&] { return next(hDev); });
}
