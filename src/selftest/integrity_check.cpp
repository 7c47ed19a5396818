#include "selftest/integrity_check.h"

#include <unistd.h>

#include <array>
#include <string>

#include "selftest/integrity_digest.h"
#include "selftest/result_codes.h"

namespace {

constexpr const char *kSelfExe = "/proc/self/exe";

// The path the running executable was started from. When the file has
// been replaced or removed since, the kernel marks the name " (deleted)";
// no reference exists under that name and the check fails, as it should
// for a program whose file on disk is no longer the one running.
bool selfExecutablePath(std::string *path) {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(kSelfExe, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return false;
    }
    path->assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

}  // namespace

int checkExecutableIntegrity(const char *executablePath, const char *referencePath) {
    const std::optional<std::string> expected = readIntegrityReference(referencePath);
    if (!expected) {
        return kIntegrityCheckFailed;
    }
    const std::optional<std::string> actual = sm3HexOfFile(executablePath);
    if (!actual || *actual != *expected) {
        return kIntegrityCheckFailed;
    }
    return kSelfTestPassed;
}

int selfIntegrityCheck() {
    std::string path;
    if (!selfExecutablePath(&path)) {
        return kIntegrityCheckFailed;
    }
    const std::string reference = path + kIntegrityReferenceSuffix;
    // The bytes are read through /proc/self/exe: the image actually
    // running, whatever has happened to the name since.
    return checkExecutableIntegrity(kSelfExe, reference.c_str());
}
