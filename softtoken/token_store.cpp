/*
 * Keeps one token's state cached in this process and in step with the state file. forToken hands
 * out a single store per state directory and device name while anyone holds it. refreshLocked
 * rereads the file only when its identity has changed, and commitLocked writes the next generation
 * and adopts it. key builds SM2 key objects from the cached state and reuses them until the state
 * changes. The Locked methods expect mutex_ to be held by the caller.
 */
#include "token_store.h"

#include <cerrno>
#include <map>
#include <utility>

#include "pin_hash.h"
#include "crypto/rand.h"

namespace softtoken {

std::shared_ptr<TokenStore> TokenStore::forToken(const TokenPaths &paths) {
    static std::mutex registryMutex;
    static std::map<std::pair<std::string, std::string>, std::weak_ptr<TokenStore>> registry;
    std::lock_guard lock(registryMutex);
    // The registry holds weak references: once every holder drops a store, the next call builds a
    // fresh one in the same slot.
    auto &slot = registry[{paths.stateDir, paths.name}];
    if (auto existing = slot.lock())
        return existing;
    auto store = std::make_shared<TokenStore>(paths);
    slot = store;
    return store;
}

TokenStore::TokenStore(TokenPaths paths) : paths_(std::move(paths)) {}

ULONG TokenStore::refreshLocked() {
    FileId id;
    // When the state file's identity cannot be read, the token counts as removed and everything
    // cached from the last load is dropped.
    if (!currentFileId(paths_.stateFile(), &id)) {
        loaded_ = false;
        loadedFd_.reset();
        keyCache_.clear();
        return SAR_DEVICE_REMOVED;
    }
    // An unchanged identity means no process has replaced the file since the last load, so nothing
    // is read.
    if (loaded_ && id == loadedId_)
        return SAR_OK;
    UniqueFd fd = openForReading(paths_.stateFile());
    FileId fdId;
    std::vector<uint8_t> bytes;
    // The identity comes from the opened descriptor, not the path, so loadedId_ matches the bytes
    // actually read even if the file is replaced in between.
    if (!fd.valid() || !fileIdOfFd(fd.get(), &fdId)) {
        loaded_ = false;
        // A link in place of the state is damage, not a removed token.
        return errno == ELOOP ? SAR_FILEERR : SAR_DEVICE_REMOVED;
    }
    TokenState parsed;
    bool parsedOk = readAll(fd.get(), &bytes, kMaxStateFileSize) && parseTokenState(bytes, &parsed);
    wipeBytes(&bytes);  // the state holds private keys
    // state_ keeps its old contents, but with loaded_ false the next access reads the file again.
    if (!parsedOk) {
        loaded_ = false;
        return SAR_FILEERR;
    }
    state_ = std::move(parsed);
    loadedId_ = fdId;
    loadedFd_ = std::move(fd);
    loaded_ = true;
    keyCache_.clear();
    return SAR_OK;
}

ULONG TokenStore::commitLocked(TokenState next) {
    // The generation is one more than that of the state loaded under the writers' lock.
    next.generation = state_.generation + 1;
    std::vector<uint8_t> bytes = serializeTokenState(next);
    bool written = writeFileAtomically(paths_.stateFile(), bytes.data(), bytes.size());
    wipeBytes(&bytes);
    if (!written)
        return SAR_WRITEFILEERR;
    // We still hold the writers' lock: the file now is the one just written.
    UniqueFd fd = openForReading(paths_.stateFile());
    FileId id;
    if (fd.valid() && fileIdOfFd(fd.get(), &id)) {
        loadedId_ = id;
        loadedFd_ = std::move(fd);
        loaded_ = true;
    } else {
        // With loaded_ false, the next access rereads the file; state_ still becomes next.
        loaded_ = false;
    }
    state_ = std::move(next);
    keyCache_.clear();
    return SAR_OK;
}

std::shared_ptr<const SM2_KEY> TokenStore::key(const std::string &container, bool signing, ULONG *rv) {
    std::lock_guard lock(mutex_);
    *rv = refreshLocked();
    if (*rv != SAR_OK)
        return nullptr;
    // A container's signing and encryption keys get separate entries, such as "s:c1" and "e:c1".
    std::string cacheKey = (signing ? "s:" : "e:") + container;
    if (auto it = keyCache_.find(cacheKey); it != keyCache_.end())
        return it->second;
    auto c = state_.containers.find(container);
    if (c == state_.containers.end()) {
        *rv = SAR_OBJERR;
        return nullptr;
    }
    const auto &record = signing ? c->second.signKey : c->second.encKey;
    if (!record) {
        *rv = SAR_KEYNOTFOUNTERR;
        return nullptr;
    }
    auto key = std::make_shared<SM2_KEY>();
    // Any result other than 1 from the library counts as failure, and nothing is cached.
    if (sm2_key_set_private_key(key.get(), record->privateKey.data()) != 1) {
        *rv = SAR_FAIL;
        return nullptr;
    }
    keyCache_[cacheKey] = key;
    return key;
}

bool makeNewTokenState(const std::string &name, const std::string &adminPin, const std::string &userPin,
                       uint32_t maxRetries, TokenState *out) {
    TokenState s;
    s.name = name;
    uint8_t serial[8];
    if (rand_bytes(serial, sizeof serial) != 1)
        return false;
    static const char digits[] = "0123456789ABCDEF";
    for (uint8_t b : serial) {
        s.serial.push_back(digits[b >> 4]);
        s.serial.push_back(digits[b & 15]);
    }
    for (auto &pin : s.pins) {
        pin.maxRetries = maxRetries;
        pin.remaining = maxRetries;
        pin.isDefault = true;
    }
    if (!setPinHash(&s.pins[kAdminPin], adminPin) || !setPinHash(&s.pins[kUserPin], userPin))
        return false;
    *out = std::move(s);
    return true;
}

}  // namespace softtoken
