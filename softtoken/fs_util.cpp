#include "fs_util.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace softtoken {

namespace {

bool writeFully(int fd, const uint8_t *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string parentOf(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

bool ensurePrivateDir(const std::string &path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string parent = parentOf(path);
    if (parent != path && parent != "/" && parent != "." && !ensurePrivateDir(parent))
        return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UniqueFd openForReading(const std::string &path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool readAll(int fd, std::vector<uint8_t> *out, size_t maxSize) {
    out->clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize)
        return false;
    out->reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[16384];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        // The file may have grown since it was measured.
        if (static_cast<size_t>(n) > maxSize - out->size())
            return false;
        out->insert(out->end(), buf, buf + n);
        offset += n;
    }
}

bool writeFileAtomically(const std::string &path, const uint8_t *data, size_t len) {
    // Writers are serialised by the caller's lock, so one fixed temporary
    // name suffices; a file left by a writer that died is overwritten.
    std::string tmp = path + ".tmp";
    UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    if (::fchmod(fd.get(), 0600) != 0 || !writeFully(fd.get(), data, len) || ::fsync(fd.get()) != 0)
        return false;
    fd.reset();
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return false;
    UniqueFd dir(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
    return true;
}

bool fileIdOfPath(const std::string &path, FileId *id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

bool fileIdOfFd(int fd, FileId *id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

FileLock::FileLock(const std::string &path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid())
        return;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    fd_ = std::move(fd);
}

bool removeTree(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
}

}  // namespace softtoken
