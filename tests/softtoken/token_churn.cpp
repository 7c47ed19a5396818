#include "token_churn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tokentest {

namespace {

char kUserPinText[] = "86868686";
char kWrongPinText[] = "00000000";

// Lowercase, two digits per byte, high nibble first.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

// Bytes that name the change that wrote them: n, eight times over.
std::vector<uint8_t> stamped(uint64_t n, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(n >> (8 * (i % 8)));
    return bytes;
}

bool fileExists(HAPPLICATION app, const char *name) {
    FILEATTRIBUTE info{};
    return SKF_GetFileInfo(app, const_cast<LPSTR>(name), &info) == SAR_OK;
}

bool containerExists(HAPPLICATION app, const char *name) {
    HCONTAINER c = nullptr;
    if (SKF_OpenContainer(app, const_cast<LPSTR>(name), &c) != SAR_OK)
        return false;
    SKF_CloseContainer(c);
    return true;
}

class Log {
public:
    // O_APPEND puts each write at the end of the file, even for a log reopened by a later run; a
    // failed open leaves fd_ negative, which ok() reports.
    explicit Log(const char *path) : fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~Log() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // One write per line, so a kill leaves whole lines.
    bool line(const std::string &text) {
        const std::string whole = text + "\n";
        // A short write counts as a failure, and the caller then stops churning.
        return ::write(fd_, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    }

private:
    int fd_;
};

}  // namespace

// Returns 1 only if the log cannot be opened or a log line cannot be written; otherwise it loops
// until the process is killed. The keys container is opened once for the key and certificate
// steps.
int churnToken(DEVHANDLE dev, HAPPLICATION app, const char *logPath, uint64_t first) {
    Log log(logPath);
    if (!log.ok())
        return 1;
    HCONTAINER keys = nullptr;
    SKF_OpenContainer(app, const_cast<LPSTR>("keys"), &keys);
    for (uint64_t n = first;; ++n) {
        const std::string at = std::to_string(n);
        // The slot advances once per cycle of nine and rotates over 0..2: n = 10 uses slot 1, n =
        // 19 slot 2, n = 28 slot 0.
        const std::string slot = std::to_string((n / 9) % 3);
        std::string change;
        std::string extra;
        ULONG rv = SAR_OK;
        ULONG retries = 0;
        // The log line goes first; the change follows.
        auto announce = [&](const std::string &what) { return log.line("I " + at + " " + what); };
        switch (n % 9) {
        case 0: {
            std::vector<uint8_t> value = stamped(n, kChurnDataSize);
            if (!announce("write data " + hex(value.data(), value.size())))
                return 1;
            rv = SKF_WriteFile(app, const_cast<LPSTR>("data"), 0, value.data(), static_cast<ULONG>(value.size()));
            break;
        }
        case 1: {
            // The file is created if absent and deleted if present; the size is 16 + n % 32, so n
            // = 10 creates a 26-byte file.
            const std::string name = "tmp" + slot;
            if (fileExists(app, name.c_str())) {
                if (!announce("delete " + name))
                    return 1;
                rv = SKF_DeleteFile(app, const_cast<LPSTR>(name.c_str()));
            } else {
                const ULONG size = 16 + static_cast<ULONG>(n % 32);
                if (!announce("create " + name + " " + std::to_string(size)))
                    return 1;
                rv = SKF_CreateFile(app, const_cast<LPSTR>(name.c_str()), size, SECURE_ANYONE_ACCOUNT,
                                    SECURE_ANYONE_ACCOUNT);
            }
            break;
        }
        case 2:
            if (!announce("lock"))
                return 1;
            // The lock waits at most 2000 ms; step 4 releases it later in the same cycle.
            rv = SKF_LockDev(dev, 2000);
            break;
        case 3: {
            const std::string name = "c" + slot;
            if (containerExists(app, name.c_str())) {
                if (!announce("rmcon " + name))
                    return 1;
                rv = SKF_DeleteContainer(app, const_cast<LPSTR>(name.c_str()));
            } else {
                if (!announce("mkcon " + name))
                    return 1;
                HCONTAINER c = nullptr;
                rv = SKF_CreateContainer(app, const_cast<LPSTR>(name.c_str()), &c);
                if (rv == SAR_OK)
                    SKF_CloseContainer(c);
            }
            break;
        }
        case 4:
            if (!announce("unlock"))
                return 1;
            rv = SKF_UnlockDev(dev);
            break;
        case 5:
            // A wrong PIN is presented here, and the right one follows in the next step.
            if (!announce("pin-wrong"))
                return 1;
            rv = SKF_VerifyPIN(app, USER_TYPE, kWrongPinText, &retries);
            break;
        case 6:
            if (!announce("pin-right"))
                return 1;
            rv = SKF_VerifyPIN(app, USER_TYPE, kUserPinText, &retries);
            break;
        case 7: {
            if (!announce("genkey"))
                return 1;
            ECCPUBLICKEYBLOB pub{};
            rv = SKF_GenECCKeyPair(keys, SGD_SM2_1, &pub);
            // The coordinates are 64-byte fields holding the 256-bit value in their last 32 bytes;
            // the key is logged only when generation succeeded.
            extra = " " + hex(pub.XCoordinate + 32, 32) + hex(pub.YCoordinate + 32, 32);
            break;
        }
        default: {
            std::vector<uint8_t> cert = stamped(n, 40);
            if (!announce("cert " + hex(cert.data(), cert.size())))
                return 1;
            rv = SKF_ImportCertificate(keys, TRUE, cert.data(), static_cast<ULONG>(cert.size()));
            break;
        }
        }
        char result[16];
        // The result is logged as eight hex digits.
        std::snprintf(result, sizeof result, "%08x", static_cast<unsigned>(rv));
        if (!log.line("D " + at + " " + result + (rv == SAR_OK ? extra : "")))
            return 1;
    }
}

void printTokenSnapshot(HAPPLICATION app, const char *prefix) {
    std::vector<std::string> lines;
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    if (SKF_GetPINInfo(app, USER_TYPE, &max, &remaining, &isDefault) == SAR_OK)
        lines.push_back("pin.user " + std::to_string(max) + "/" + std::to_string(remaining));
    for (const char *name : kChurnFiles) {
        FILEATTRIBUTE info{};
        if (SKF_GetFileInfo(app, const_cast<LPSTR>(name), &info) != SAR_OK)
            continue;
        // One byte more than the file size keeps data() usable for an empty file.
        std::vector<uint8_t> data(info.FileSize + 1);
        ULONG len = info.FileSize;
        std::string value = "unreadable";
        // An empty file shows as "-", and a failed read as "unreadable".
        if (info.FileSize == 0 ||
            SKF_ReadFile(app, const_cast<LPSTR>(name), 0, info.FileSize, data.data(), &len) == SAR_OK)
            value = info.FileSize == 0 ? "-" : hex(data.data(), len);
        lines.push_back(std::string("file.") + name + " " + value);
    }
    for (const char *name : kChurnContainers) {
        HCONTAINER c = nullptr;
        if (SKF_OpenContainer(app, const_cast<LPSTR>(name), &c) != SAR_OK)
            continue;
        lines.push_back(std::string("container.") + name + " -");
        // Only the keys container has its signing public key and certificate listed.
        if (std::strcmp(name, "keys") == 0) {
            ECCPUBLICKEYBLOB pub{};
            ULONG len = sizeof pub;
            if (SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE *>(&pub), &len) == SAR_OK)
                lines.push_back("signkey " + hex(pub.XCoordinate + 32, 32) + hex(pub.YCoordinate + 32, 32));
            // A certificate longer than 4096 bytes cannot be exported into this buffer and is then
            // left out.
            uint8_t cert[4096];
            len = sizeof cert;
            if (SKF_ExportCertificate(c, TRUE, cert, &len) == SAR_OK && len > 0)
                lines.push_back("signcert " + hex(cert, len));
        }
        SKF_CloseContainer(c);
    }
    // Sorting makes the output independent of the order in which items were read.
    std::sort(lines.begin(), lines.end());
    for (const auto &line : lines)
        std::printf("%s%s\n", prefix, line.c_str());
}

}  // namespace tokentest
