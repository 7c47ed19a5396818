// File-system helpers for the token's storage: whole-file reads, atomic
// replacement, private directories and advisory locks shared by processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace softtoken {

// Creates the directory and its missing parents with mode 0700.
bool ensurePrivateDir(const std::string &path);

// Opens a file for readAll: read-only, and without blocking when
// something other than a regular file (a FIFO, say) sits at path.
UniqueFd openForReading(const std::string &path);

// Reads an open regular file from its start. False on a read error, for
// anything but a regular file, and for a file longer than maxSize bytes.
bool readAll(int fd, std::vector<uint8_t> *out, size_t maxSize);

// Replaces path with data: writes a temporary file in the same directory,
// flushes it, renames it over path and flushes the directory. The caller
// holds the lock that serialises writers of this path. Mode 0600.
bool writeFileAtomically(const std::string &path, const uint8_t *data, size_t len);

// Identity of a file: a changed file (replaced by rename) has a new one.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId &) const = default;
};
bool fileIdOfPath(const std::string &path, FileId *id);  // false when absent
bool fileIdOfFd(int fd, FileId *id);

// An exclusive flock on a lock file (created 0600 when missing), released
// when the object goes.
class FileLock {
public:
    FileLock() = default;
    // Blocks until the lock is held; valid() tells whether it worked.
    explicit FileLock(const std::string &path);
    bool valid() const { return fd_.valid(); }

private:
    UniqueFd fd_;
};

bool removeTree(const std::string &path);

}  // namespace softtoken
