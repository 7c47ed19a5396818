// Writes or checks the SM3 reference digests that the programs'
// self-integrity check compares against (usage() below says how).
// Run it on the executables in their final form: after anything that
// rewrites them (stripping, RPATH changes), never before.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selftest/integrity_check.h"
#include "selftest/integrity_digest.h"
#include "selftest/integrity_reference_path.h"

namespace {

// Re-applied with chmod to each folder made, because the umask can clear bits.
constexpr mode_t kFolderMode = 0755;

void printUsage(std::FILE *stream, const char *program) {
    std::fprintf(stream,
                 "usage: %s PROGRAM...\n"
                 "       %s --check PROGRAM...\n"
                 "Writes the SM3 integrity reference of each program where its self-integrity\n"
                 "check reads it, mode 0644: for a program in the bin/ or sbin/ folder of an\n"
                 "install, %s/PROGRAM.sm3 under the same prefix (folders made\n"
                 "0755); for any other program, PROGRAM.sm3 beside it. Run it on the programs\n"
                 "in their final form, after anything that changes them (strip, dh_strip,\n"
                 "objcopy, RPATH edits).\n"
                 "  --check     compare each program with its reference instead: prints\n"
                 "              \"PROGRAM: OK\" or what is wrong with it\n"
                 "  -h, --help  print this text\n"
                 "Exit status: 0 done, 1 a program could not be read, written or did not\n"
                 "match, 2 a command line it does not take.\n",
                 program, program, installedIntegrityReferenceDir());
}

// The program's path with every symbolic link resolved, as the running
// program sees itself (/proc/self/exe); nullopt with errno set when it
// cannot be resolved.
std::optional<std::string> resolvedPath(const char *program) {
    // realpath with a null buffer allocates the result, which the unique_ptr frees with free. On
    // failure it returns null and sets errno, which the callers print.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(program, nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// Makes the folders of path that are missing, each 0755 whatever the umask.
bool makeFolders(const std::string &path) {
    // Searching from slash + 1 skips a leading '/'. Each prefix ending at a '/' is made in turn,
    // never the last component: "/a/b/c.sm3" makes "/a" and then "/a/b".
    std::size_t slash = 0;
    while ((slash = path.find('/', slash + 1)) != std::string::npos) {
        const std::string folder = path.substr(0, slash);
        // Only folders made here get chmod; existing ones keep their mode.
        if (::mkdir(folder.c_str(), kFolderMode) == 0) {
            if (::chmod(folder.c_str(), kFolderMode) != 0) {
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool writeReference(const char *tool, const char *program) {
    // The path is resolved, so the reference lands where the running program, which sees itself
    // through /proc/self/exe, will look.
    const std::optional<std::string> resolved = resolvedPath(program);
    if (!resolved) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, program, std::strerror(errno));
        return false;
    }
    std::string problem;
    const std::optional<std::string> digest = sm3HexOfFile(resolved->c_str(), &problem);
    if (!digest) {
        // problem is the end of a sentence, so "it" starts it.
        std::fprintf(stderr, "%s: cannot read %s: it %s\n", tool, program, problem.c_str());
        return false;
    }
    const std::string reference = integrityReferencePath(*resolved);
    // The folders are made before the write, since writeIntegrityReference creates its temporary
    // file in the reference's folder.
    if (!makeFolders(reference) || !writeIntegrityReference(reference.c_str(), *digest)) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, reference.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Prints "<program>: OK" or why the program's check would fail.
bool checkReference(const char *tool, const char *program) {
    // Check results go to stdout, failures included, one line per program.
    const std::optional<std::string> resolved = resolvedPath(program);
    if (!resolved) {
        std::printf("%s: cannot be read: %s\n", program, std::strerror(errno));
        return false;
    }
    const std::string reference = integrityReferencePath(*resolved);
    // Bytes are read from the resolved path, but the finding names the program as the user gave
    // it.
    const IntegrityFinding finding = compareWithReference(resolved->c_str(), reference.c_str(), program);
    if (finding.result == 0) {
        std::printf("%s: OK\n", program);
        return true;
    }
    std::printf("%s: %s", program, finding.problem.c_str());
    if (finding.differs) {
        // The rewrite command uses the tool as it was called, so it can be run as printed.
        std::printf("; %s: if that is what changed it, write its reference again with %s %s", kChangedAfterInstallHint,
                    tool, program);
    }
    std::printf("\n");
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    // As it was called, for the commands it suggests; its name for the rest.
    const char *tool = argc > 0 ? argv[0] : "qiv-integrity-reference";
    const char *slash = std::strrchr(tool, '/');
    const char *name = slash != nullptr ? slash + 1 : tool;
    bool check = false;
    std::vector<const char *> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help exits at once, whatever other arguments came before it.
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout, name);
            return 0;
        }
        // --check can appear anywhere and applies to every program.
        if (arg == "--check") {
            check = true;
        } else if (arg.starts_with("-")) {
            std::fprintf(stderr, "%s: unknown option %s\n", name, argv[i]);
            printUsage(stderr, name);
            return 2;
        } else {
            programs.push_back(argv[i]);
        }
    }
    if (programs.empty()) {
        printUsage(stderr, name);
        return 2;
    }
    bool allDone = true;
    for (const char *program : programs) {
        // done is computed before the &&, so every program is handled even after one fails.
        const bool done = check ? checkReference(tool, program) : writeReference(name, program);
        allDone = allDone && done;
    }
    return allDone ? 0 : 1;
}
