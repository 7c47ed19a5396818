/*
 * Maps an executable's path to its reference path. The path is split at the last '/'. If the
 * folder is, or ends in, one of the install's program folders, the reference goes under that
 * prefix's reference folder; otherwise ".sm3" is appended to the path. The same prefix test picks
 * how the reference tool is named.
 */
#include "selftest/integrity_reference_path.h"

#include <optional>
#include <string_view>

#include "integrity_install_layout.h"

namespace {

constexpr const char *kInstalledProgramDirs[] = {QIV_INSTALLED_PROGRAM_DIRS};
constexpr const char *kInstalledReferenceDir = QIV_INSTALLED_REFERENCE_DIR;
constexpr const char *kInstalledReferenceTool = QIV_INSTALLED_REFERENCE_TOOL;
constexpr const char *kReferenceToolName = "qiv-integrity-reference";

struct SplitPath {
    std::string_view folder;  // without the last '/'; empty for a bare name
    std::string_view name;
};

// Example: "/usr/bin/x" gives folder "/usr/bin" and name "x". "/x" gives an empty folder and name
// "x", the same as a bare "x".
SplitPath splitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string_view(), path};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// The prefix (with its trailing '/', or empty for a relative "bin") when
// the folder is one of the install's program folders.
std::optional<std::string> installPrefixOf(std::string_view folder) {
    // The first matching entry, in listed order, decides the prefix.
    for (const std::string_view programDir : kInstalledProgramDirs) {
        if (folder == programDir) {
            return std::string();
        }
        // The '/' test keeps a folder such as "/opt/foobin" from matching "bin". "/usr/bin"
        // against "bin" gives prefix "/usr/".
        if (folder.size() > programDir.size() && folder.ends_with(programDir) &&
            folder[folder.size() - programDir.size() - 1] == '/') {
            return std::string(folder.substr(0, folder.size() - programDir.size()));
        }
    }
    return std::nullopt;
}

}  // namespace

std::string integrityReferencePath(const std::string &executablePath) {
    const SplitPath split = splitPath(executablePath);
    const std::optional<std::string> prefix = installPrefixOf(split.folder);
    if (!prefix) {
        // Example: "build/x" gives "build/x.sm3".
        return executablePath + kIntegrityReferenceSuffix;
    }
    // Example: "/usr/bin/x" gives "/usr/" plus the reference folder plus "/x.sm3".
    return *prefix + kInstalledReferenceDir + "/" + std::string(split.name) + kIntegrityReferenceSuffix;
}

const char *installedIntegrityReferenceDir() { return kInstalledReferenceDir; }

std::string integrityReferenceToolFor(const std::string &executablePath) {
    const std::optional<std::string> prefix = installPrefixOf(splitPath(executablePath).folder);
    return prefix ? *prefix + kInstalledReferenceTool : kReferenceToolName;
}
