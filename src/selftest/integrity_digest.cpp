#include "selftest/integrity_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "crypto/sm3.h"

namespace {

// Closes a file descriptor on scope exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string toLowerHex(const uint8_t *bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return hex;
}

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Opens a file for reading; the descriptor is negative when it cannot be
// opened or the path is null.
FileDescriptor openForReading(const char *path) {
    return FileDescriptor(path == nullptr ? -1 : ::open(path, O_RDONLY | O_CLOEXEC));
}

// One read, retried when a signal interrupts it.
ssize_t readRetrying(int fd, void *buffer, std::size_t length) {
    ssize_t got = 0;
    do {
        got = ::read(fd, buffer, length);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const char *data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<std::string> sm3HexOfFile(const char *path) {
    const FileDescriptor file = openForReading(path);
    if (file.get() < 0) {
        return std::nullopt;
    }
    SM3_CTX ctx;
    if (sm3_init(&ctx) != 1) {
        return std::nullopt;
    }
    std::array<uint8_t, 64 * 1024> chunk;
    for (;;) {
        const ssize_t got = readRetrying(file.get(), chunk.data(), chunk.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        if (sm3_update(&ctx, chunk.data(), static_cast<std::size_t>(got)) != 1) {
            return std::nullopt;
        }
    }
    uint8_t digest[SM3_DIGEST_SIZE];
    if (sm3_finish(&ctx, digest) != 1) {
        return std::nullopt;
    }
    return toLowerHex(digest, sizeof(digest));
}

std::optional<std::string> parseIntegrityReference(std::string_view text) {
    if (text.size() == kIntegrityDigestHexLength + 1 && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (text.size() != kIntegrityDigestHexLength) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!isLowerHexDigit(c)) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

std::optional<std::string> readIntegrityReference(const char *path) {
    const FileDescriptor file = openForReading(path);
    if (file.get() < 0) {
        return std::nullopt;
    }
    // One byte more than a well-formed reference can hold, to notice excess.
    std::array<char, kIntegrityDigestHexLength + 2> text{};
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t got = readRetrying(file.get(), text.data() + used, text.size() - used);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    return parseIntegrityReference(std::string_view(text.data(), used));
}

bool writeIntegrityReference(const char *path, const std::string &digestHex) {
    if (path == nullptr || !parseIntegrityReference(digestHex)) {
        return false;
    }
    const std::string temporary = std::string(path) + ".tmp." + std::to_string(::getpid());
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        return false;
    }
    const std::string text = digestHex + "\n";
    const bool written = writeAll(file.get(), text.data(), text.size());
    const bool closed = file.close();
    if (!written || !closed || std::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
