// One token's state as this process sees it. Reads use the cached copy and
// reload it only when another process has replaced the state file (one
// stat per access). Changes run under a lock file shared by all processes,
// on a freshly reloaded copy, and are committed by atomic replacement.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "fs_util.h"
#include "skf.h"
#include "crypto/sm2.h"
#include "state_paths.h"
#include "token_state.h"

namespace softtoken {

class TokenStore {
public:
    // The process-wide store of a token, shared by all its connections.
    static std::shared_ptr<TokenStore> forToken(const TokenPaths &paths);

    explicit TokenStore(TokenPaths paths);
    const TokenPaths &paths() const { return paths_; }

    // Calls fn(const TokenState &) -> ULONG on the current state.
    template <class F>
    ULONG read(F &&fn) {
        std::lock_guard lock(mutex_);
        ULONG rv = refreshLocked();
        if (rv != SAR_OK)
            return rv;
        return fn(static_cast<const TokenState &>(state_));
    }

    // Calls fn(TokenState &, bool *commit) -> ULONG on a copy of the current
    // state; when fn sets *commit the copy is written, whatever fn returns
    // (a failed PIN try must still be counted).
    template <class F>
    ULONG update(F &&fn) {
        std::lock_guard lock(mutex_);
        FileLock fileLock(paths_.lockFile());
        if (!fileLock.valid())
            return SAR_DEVICE_REMOVED;
        ULONG rv = refreshLocked();
        if (rv != SAR_OK)
            return rv;
        TokenState copy = state_;
        bool commit = false;
        rv = fn(copy, &commit);
        if (commit) {
            ULONG wrv = commitLocked(std::move(copy));
            if (wrv != SAR_OK)
                return wrv;
        }
        return rv;
    }

    // The SM2 key object of a container's key pair, built once per state.
    // Null when the container or the key is missing; *rv says which.
    std::shared_ptr<const SM2_KEY> key(const std::string &container, bool signing, ULONG *rv);

private:
    ULONG refreshLocked();
    ULONG commitLocked(TokenState next);

    TokenPaths paths_;
    std::mutex mutex_;
    bool loaded_ = false;
    FileId loadedId_;
    UniqueFd loadedFd_;  // held open so its identity cannot be reused
    TokenState state_;
    std::map<std::string, std::shared_ptr<const SM2_KEY>> keyCache_;
};

// A new token's state: factory or given PINs, the given retry limit.
bool makeNewTokenState(const std::string &name, const std::string &adminPin, const std::string &userPin,
                       uint32_t maxRetries, TokenState *out);

}  // namespace softtoken
