// File-system helpers for the token's storage: whole-file reads, atomic
// replacement, private directories and advisory locks shared by processes.
//
// Everything lives below one state directory, which must belong to this
// process's user (root included) and be private: one open to group or
// others is made private, one of another user is refused whatever its mode.
// No symbolic link is followed, neither for the state directory itself nor
// for anything below it (its parents may be links, as /var or /tmp
// sometimes are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace softtoken {

// A path inside a state directory: the directory and a relative path of
// plain names below it ("" for the directory itself).
struct StatePath {
    std::string dir;
    std::string relative;

    std::string full() const { return relative.empty() ? dir : dir + "/" + relative; }
    StatePath operator/(const std::string &name) const {
        return {dir, relative.empty() ? name : relative + "/" + name};
    }
};

// Opens the state directory (creating it, and missing parents, with mode
// 0700 when create is set). It must be a directory, not a symbolic link,
// and owned by this process's effective user; group and other access is
// removed from it. On failure *error (when given) says which path, what is
// wrong and what to do.
UniqueFd openStateDir(const std::string &dir, bool create, std::string *error = nullptr);

// Opens path with flags (O_NOFOLLOW and O_CLOEXEC added), walking from the
// state directory one name at a time without following a link.
UniqueFd openInState(const StatePath &path, int flags, unsigned mode = 0);

// Creates the directory and its missing parents below the state directory
// with mode 0700; false when one of them is not a directory.
bool ensurePrivateDir(const StatePath &path);

// Opens a file for readAll: read-only, and without blocking when
// something other than a regular file (a FIFO, say) sits at path.
UniqueFd openForReading(const StatePath &path);

// Reads an open regular file from its start. False on a read error, for
// anything but a regular file, and for a file longer than maxSize bytes.
bool readAll(int fd, std::vector<uint8_t> *out, size_t maxSize);

// Replaces path with data: writes a temporary file in the same directory,
// flushes it, renames it over path and flushes the directory. The caller
// holds the lock that serialises writers of this path. Mode 0600.
bool writeFileAtomically(const StatePath &path, const uint8_t *data, size_t len);

// Identity of a file: a changed file (replaced by rename) has a new one.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId &) const = default;
};
bool fileIdOfPath(const StatePath &path, FileId *id);  // false when absent
// The identity of what path names now, found with one lstat (links on the
// way are resolved). Only for telling whether a file opened safely before
// is still the one there, which an equal identity proves; anything that
// differs is opened again with openInState.
bool currentFileId(const StatePath &path, FileId *id);
bool fileIdOfFd(int fd, FileId *id);

// An exclusive flock on a lock file (created 0600 when missing), released
// when the object goes.
class FileLock {
public:
    FileLock() = default;
    // Blocks until the lock is held; valid() tells whether it worked.
    explicit FileLock(const StatePath &path);
    bool valid() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

bool removeFile(const StatePath &path);
// Removes a directory below the state directory with all it holds; links
// in it are removed, never followed.
bool removeTree(const StatePath &path);

}  // namespace softtoken
