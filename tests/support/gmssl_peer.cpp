#include "gmssl_peer.h"

#include <cstdlib>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

#ifdef QIV_GMSSL_PEER_DIR
constexpr const char *kConfiguredPeerDir = QIV_GMSSL_PEER_DIR;
#else
constexpr const char *kConfiguredPeerDir = "";
#endif

constexpr std::uintmax_t kLinkTextLimit = 256;

bool isElf(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    return in.gcount() == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The target named by a flattened link: a small text file holding a file
// name of the same directory.
std::string flattenedLinkTarget(const fs::path &file) {
    std::error_code error;
    if (fs::is_symlink(file, error) || fs::file_size(file, error) > kLinkTextLimit || error || isElf(file))
        return {};
    std::ifstream in(file, std::ios::binary);
    std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    return name;
}

}  // namespace

std::string shellQuoted(const std::string &word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

GmsslPeer::GmsslPeer(const std::string &workDir) {
    const char *fromEnvironment = std::getenv("QIV_GMSSL_PEER_DIR");
    const fs::path dir = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : kConfiguredPeerDir;
    const fs::path binary = dir / "bin" / "gmssl";
    std::error_code error;
    if (dir.empty() || !fs::is_regular_file(binary, error)) {
        reason_ = "no GmSSL peer (set QIV_GMSSL_PEER_DIR)";
        return;
    }

    std::string prefix;
    const fs::path lib = dir / "lib";
    const fs::path soname = lib / "libgmssl.so.3";
    const std::string target = flattenedLinkTarget(soname);
    if (!target.empty()) {
        const fs::path links = fs::path(workDir) / "gmssl-peer-lib";
        fs::create_directories(links, error);
        fs::create_symlink(lib / target, links / "libgmssl.so.3", error);
        if (error) {
            reason_ = "cannot link the GmSSL peer's library: " + error.message();
            return;
        }
        prefix = "LD_LIBRARY_PATH=" + shellQuoted(links.string()) + " ";
    }
    const std::string candidate = prefix + shellQuoted(binary.string());
    if (std::system((candidate + " version >/dev/null 2>&1").c_str()) != 0) {
        reason_ = "the GmSSL peer at " + dir.string() + " does not run";
        return;
    }
    command_ = candidate;
    environment_ = prefix;
    dir_ = dir.string();
}

bool GmsslPeer::run(const std::string &directory, const std::string &args) const {
    if (!available())
        return false;
    const std::string line = "cd " + shellQuoted(directory) + " && " + command_ + " " + args + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

bool GmsslPeer::makePki(const std::string &directory) const {
    if (!available())
        return false;
    const std::string line =
        environment_ + "bash " + shellQuoted(dir_ + "/make-pki.sh") + " " + shellQuoted(directory) + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

}  // namespace testsupport
