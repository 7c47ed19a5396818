#include "selftest/integrity_check.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <string>

#include "selftest/integrity_digest.h"
#include "selftest/integrity_reference_path.h"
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

IntegrityFinding failed(const std::string &programPath, std::string problem) {
    IntegrityFinding finding;
    finding.result = kIntegrityCheckFailed;
    finding.program = programPath;
    finding.problem = std::move(problem);
    return finding;
}

}  // namespace

IntegrityFinding compareWithReference(const char *executablePath, const char *referencePath,
                                      const std::string &programPath) {
    const std::string reference = referencePath != nullptr ? referencePath : "(none)";
    std::string problem;
    const std::optional<std::string> expected = readIntegrityReference(referencePath, &problem);
    if (!expected) {
        return failed(programPath, "has no usable reference: " + reference + " " + problem);
    }
    const std::optional<std::string> actual = sm3HexOfFile(executablePath, &problem);
    if (!actual) {
        return failed(programPath, problem.empty() ? "cannot be digested" : problem);
    }
    if (*actual != *expected) {
        IntegrityFinding finding = failed(programPath, "differs from its reference " + reference);
        finding.differs = true;
        return finding;
    }
    IntegrityFinding finding;
    finding.program = programPath;
    return finding;
}

int checkExecutableIntegrity(const char *executablePath, const char *referencePath) {
    return compareWithReference(executablePath, referencePath, executablePath != nullptr ? executablePath : "").result;
}

IntegrityFinding selfIntegrityFinding() {
    std::string path;
    if (!selfExecutablePath(&path)) {
        return failed(kSelfExe, "cannot be resolved to the running program's path");
    }
    const std::string reference = integrityReferencePath(path);
    // The bytes are read through /proc/self/exe: the image actually
    // running, whatever has happened to the name since.
    return compareWithReference(kSelfExe, reference.c_str(), path);
}

int selfIntegrityCheck() { return selfIntegrityFinding().result; }

std::string explainIntegrityFailure(const IntegrityFinding &finding) {
    std::string line = finding.program + " " + finding.problem + "; ";
    if (finding.differs) {
        line += kChangedAfterInstallHint;
        line += ": ";
    }
    line += "see " + integrityReferenceToolFor(finding.program) + " --check " + finding.program;
    return line;
}
