/*
 * Keeps a state directory's token registry as plain files. A token exists while its state file
 * exists, and it is inserted while its presence file also exists. Directory listings are mapped
 * back to token names by hex-decoding each entry, so only entries that decode to valid device
 * names count. The change functions validate first, then take the filesystem step through the
 * state-directory helpers, and return either an empty string or a message.
 */
#include "device_registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "pin_hash.h"
#include "state_paths.h"
#include "token_store.h"

namespace softtoken {

namespace {

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

std::vector<std::string> decodedEntries(const StatePath &dir) {
    std::vector<std::string> names;
    UniqueFd fd = openInState(dir, O_RDONLY | O_DIRECTORY);
    // On success fdopendir takes over the descriptor, so it is released from UniqueFd afterwards
    // to avoid closing it twice. On failure UniqueFd still closes it.
    std::unique_ptr<DIR, DirCloser> d(fd.valid() ? fdopendir(fd.get()) : nullptr);
    if (!d)
        return names;
    fd.release();
    while (dirent *e = readdir(d.get())) {
        std::string entry = e->d_name;
        std::string name;
        // Entries that do not decode, or that decode to an invalid name, are skipped silently.
        if (entry == "." || entry == ".." || !hexDecode(entry, &name) || !isValidDeviceName(name))
            continue;
        names.push_back(name);
    }
    // Sorted by decoded name, not by the hex entry name.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> listTokens(const std::string &stateDir) {
    std::vector<std::string> out;
    // A device directory with no state file, such as one left by a create that stopped before
    // writing, is not listed.
    for (auto &name : decodedEntries(tokensDirOf(stateDir)))
        if (tokenExists(stateDir, name))
            out.push_back(name);
    return out;
}

std::vector<PresentToken> listPresentTokens(const std::string &stateDir) {
    std::vector<PresentToken> out;
    for (auto &name : decodedEntries(presentDirOf(stateDir))) {
        PresentToken t;
        // tokenPresent also requires the token to exist, so a presence file left by a deleted
        // token is ignored.
        if (tokenPresent(stateDir, name, &t.presence)) {
            t.name = name;
            out.push_back(t);
        }
    }
    return out;
}

bool tokenExists(const std::string &stateDir, const std::string &name) {
    if (!isValidDeviceName(name))
        return false;
    FileId id;
    return fileIdOfPath(TokenPaths(stateDir, name).stateFile(), &id);
}

bool tokenPresent(const std::string &stateDir, const std::string &name, FileId *presence) {
    if (!tokenExists(stateDir, name))
        return false;
    return fileIdOfPath(TokenPaths(stateDir, name).presenceFile(), presence);
}

std::string createToken(const std::string &stateDir, const std::string &name, const std::string &adminPin,
                        const std::string &userPin, uint32_t maxRetries) {
    if (!isValidDeviceName(name))
        return "invalid token name (1 to " + std::to_string(kMaxDeviceNameLength) + " printable characters)";
    if (checkPinFormat(adminPin) != PinFormat::ok || checkPinFormat(userPin) != PinFormat::ok)
        return "PINs must have 6 to 16 printable characters";
    // Every check is done before anything is created on disk.
    if (maxRetries < 1 || maxRetries > kMaxRetryLimit)
        return "the retry limit must be 1 to " + std::to_string(kMaxRetryLimit);
    TokenPaths paths(stateDir, name);
    if (!ensurePrivateDir(paths.deviceDir()))
        return "cannot create " + paths.deviceDir().full() + ": " + std::strerror(errno);
    // The per-token lock makes the existence check and the write one step, so two concurrent
    // creates of one name cannot both succeed.
    FileLock lock(paths.lockFile());
    if (!lock.valid())
        return "cannot lock " + paths.lockFile().full();
    if (tokenExists(stateDir, name))
        return "token \"" + name + "\" already exists";
    TokenState state;
    if (!makeNewTokenState(name, adminPin, userPin, maxRetries, &state))
        return "cannot make the token's keys";
    auto bytes = serializeTokenState(state);
    // The state file is written last and atomically, so the token exists only once its complete
    // state is in place.
    if (!writeFileAtomically(paths.stateFile(), bytes.data(), bytes.size()))
        return "cannot write " + paths.stateFile().full() + ": " + std::strerror(errno);
    return {};
}

std::string insertToken(const std::string &stateDir, const std::string &name) {
    if (!tokenExists(stateDir, name))
        return "no token \"" + name + "\"";
    TokenPaths paths(stateDir, name);
    if (!ensurePrivateDir(paths.presentDir()))
        return "cannot create " + paths.presentDir().full();
    // O_EXCL turns a second insert into EEXIST instead of a silent success. Each insertion creates
    // a new file, whose identity tokenPresent reports.
    UniqueFd fd = openInState(paths.presenceFile(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd.valid()) {
        if (errno == EEXIST)
            return "token \"" + name + "\" is already inserted";
        return "cannot create " + paths.presenceFile().full() + ": " + std::strerror(errno);
    }
    return {};
}

std::string removeToken(const std::string &stateDir, const std::string &name) {
    TokenPaths paths(stateDir, name);
    // Any unlink failure, including a missing presence file, is reported as not inserted.
    if (!isValidDeviceName(name) || !removeFile(paths.presenceFile()))
        return "token \"" + name + "\" is not inserted";
    return {};
}

std::string deleteToken(const std::string &stateDir, const std::string &name) {
    if (!isValidDeviceName(name))
        return "invalid token name";
    TokenPaths paths(stateDir, name);
    bool known = tokenExists(stateDir, name);
    // The presence file goes first, so the token stops being inserted before its data disappears.
    // Its result is ignored because the token may not be inserted.
    removeFile(paths.presenceFile());
    FileId dirId;
    if (!fileIdOfPath(paths.deviceDir(), &dirId))
        return known ? std::string() : "no token \"" + name + "\"";
    if (!removeTree(paths.deviceDir()))
        return "cannot remove " + paths.deviceDir().full();
    return {};
}

}  // namespace softtoken
