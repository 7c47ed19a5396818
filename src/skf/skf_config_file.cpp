// Reading a configuration or certificate file whole: regular files only,
// of bounded size, opened so that nothing at the path can block the reader.
#include "skf/skf_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to contents->size() bytes; the string ends at the bytes read.
bool readUpToSize(int fd, std::string *contents) {
    std::size_t done = 0;
    while (done < contents->size()) {
        const ssize_t got = read(fd, contents->data() + done, contents->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    contents->resize(done);
    return true;
}

}  // namespace

std::optional<std::string> readWholeFile(const char *path) {
    if (path == nullptr)
        return std::nullopt;
    const FileDescriptor file(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP)
            std::fprintf(stderr, "ERR: %s is a symbolic link, not read\n", path);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "ERR: %s is not a regular file, not read\n", path);
        return std::nullopt;
    }
    if (status.st_size < 0 || static_cast<unsigned long long>(status.st_size) > kMaxWholeFileBytes) {
        std::fprintf(stderr, "ERR: %s has %lld bytes, more than the %zu a token file may hold\n", path,
                     static_cast<long long>(status.st_size), kMaxWholeFileBytes);
        return std::nullopt;
    }
    std::string contents;
    try {
        contents.assign(static_cast<std::size_t>(status.st_size), '\0');
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
    if (!readUpToSize(file.get(), &contents)) {
        std::fprintf(stderr, "ERR: %s cannot be read\n", path);
        return std::nullopt;
    }
    return contents;
}
