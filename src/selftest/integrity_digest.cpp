/*
 * Computes the lower-case hexadecimal SM3 digest of a file read through BoundedFile in 64 KiB
 * chunks. It also parses and reads reference files and writes them. refused() turns a BoundedFile
 * refusal into nullopt and puts the refusal's text into the caller's problem. A reference is
 * written to a new temporary file beside the target and then renamed over it.
 */
#include "selftest/integrity_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "crypto/sm3.h"
#include "fileio/bounded_file.h"

namespace {

// This mode is applied again with fchmod after the file is created, because the umask can clear
// bits at creation.
constexpr mode_t kReferenceMode = 0644;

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

// Each byte becomes two digits, high nibble first: 0x3c gives "3c".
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

// A write can take fewer bytes than asked, so the loop advances past them until all are written.
// EINTR is retried; any other error fails.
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

// Returns nullopt_t, so callers can return it as any optional.
std::nullopt_t refused(const BoundedFile &file, std::string *problem) {
    if (problem != nullptr) {
        *problem = file.describeRefusal();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> sm3HexOfFile(const char *path, std::string *problem) {
    BoundedFile file(path, kMaxExecutableBytes, FileLinks::Follow);
    if (!file.isOpen()) {
        return refused(file, problem);
    }
    SM3_CTX ctx;
    // Failures inside SM3 return nullopt without setting problem. compareWithReference then
    // reports "cannot be digested".
    if (sm3_init(&ctx) != 1) {
        return std::nullopt;
    }
    std::array<uint8_t, 64 * 1024> chunk;
    for (;;) {
        // -1 comes from a failed read or from growth past kMaxExecutableBytes; the refusal says
        // which.
        const ssize_t got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            return refused(file, problem);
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
    // One trailing "\n" is stripped only when the text is exactly 65 bytes, so "\r\n" or two line
    // ends fail the length check.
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

std::optional<std::string> readIntegrityReference(const char *path, std::string *problem) {
    BoundedFile file(path, kMaxIntegrityReferenceBytes, FileLinks::Refuse);
    std::string text;
    if (!file.readAll(&text)) {
        return refused(file, problem);
    }
    std::optional<std::string> digest = parseIntegrityReference(text);
    if (!digest && problem != nullptr) {
        *problem = "does not hold 64 lower-case hexadecimal digits";
    }
    return digest;
}

bool writeIntegrityReference(const char *path, const std::string &digestHex) {
    if (path == nullptr || !parseIntegrityReference(digestHex)) {
        return false;
    }
    // The temporary name is the path plus ".tmp." plus the process id. O_EXCL fails if that name
    // already exists, and O_NOFOLLOW refuses a link there.
    const std::string temporary = std::string(path) + ".tmp." + std::to_string(::getpid());
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kReferenceMode));
    if (file.get() < 0) {
        return false;
    }
    const std::string text = digestHex + "\n";
    // The umask may have taken bits off the creation mode.
    const bool written = ::fchmod(file.get(), kReferenceMode) == 0 && writeAll(file.get(), text.data(), text.size());
    // The close result is checked, because a write error can first show up at close.
    const bool closed = file.close();
    // rename replaces the target in one step. On any failure the temporary file is removed and the
    // old reference is left as it was.
    if (!written || !closed || std::rename(temporary.c_str(), path) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
