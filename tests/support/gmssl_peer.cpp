/*
 * Runs the GmSSL tools of a peer installation as the other side in tests. GmsslPeer finds the
 * installation and links its real shared library under the soname in libDir_. It runs tools with
 * their combined output captured and libDir_ first in LD_LIBRARY_PATH. GmsslTlcpServer starts the
 * TLCP server script on a loopback port picked by freeLoopbackPort. Its connect() retries until
 * the server accepts.
 */
#include "gmssl_peer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char **environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// A library "link" that arrived as a small text file naming its target.
std::string textLinkTarget(const fs::path &path) {
    // Only a regular, non-symlink file of at most 255 bytes whose first line is a bare name
    // without '/' counts, so the target stays in the same directory.
    std::error_code ec;
    if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec) || fs::file_size(path, ec) > 255)
        return {};
    std::ifstream in(path);
    std::string name;
    std::getline(in, name);
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    return name;
}

}  // namespace

// Each embedded quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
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

GmsslPeer::GmsslPeer() {
    const char *env = std::getenv("GMSSL_PEER_DIR");
    dir_ = env != nullptr && *env != '\0' ? env : GMSSL_PEER_DIR;
    std::error_code ec;
    available_ = fs::exists(fs::path(dir_) / "bin" / "gmssl", ec);
    if (!available_)
        return;
    // Follow text links (libgmssl.so.3 -> libgmssl.so.3.3) so that the
    // dynamic loader finds the real library under the soname.
    const fs::path lib = fs::path(dir_) / "lib";
    fs::path target = lib / "libgmssl.so.3";
    // At most four hops, which ends a chain of text links that loops. Example: a text file
    // libgmssl.so.3 naming libgmssl.so.3.3, a real library over 255 bytes, stops after one hop.
    for (int hops = 0; hops < 4; ++hops) {
        const std::string next = textLinkTarget(target);
        if (next.empty())
            break;
        target = lib / next;
    }
    if (fs::exists(target, ec))
        fs::create_symlink(target, fs::path(libDir_.path()) / "libgmssl.so.3", ec);
}

int GmsslPeer::gmssl(const std::vector<std::string> &args, std::string *out) const {
    std::vector<std::string> argv{dir_ + "/bin/gmssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
}

int GmsslPeer::makePki(const std::string &pkiDir, std::string *out) const {
    return run({"/bin/bash", dir_ + "/make-pki.sh", pkiDir}, out);
}

// LD_LIBRARY_PATH gets libDir_ first and any inherited value after it, as in <libDir>:/opt/x;
// PEER_PKI_PASS is left out of the tool's environment.
int GmsslPeer::run(const std::vector<std::string> &argvStrings, std::string *out) const {
    std::vector<std::string> envStrings;
    const std::string libVar = "LD_LIBRARY_PATH=";
    std::string libPath = libVar + libDir_.path();
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind(libVar, 0) == 0)
            libPath += ":" + entry.substr(libVar.size());
        else if (entry.rfind("PEER_PKI_PASS=", 0) != 0)
            envStrings.push_back(entry);
    }
    envStrings.push_back(libPath);

    std::vector<char *> argv;
    for (const auto &s : argvStrings)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // Stdout and stderr share one pipe, so their output interleaves as written, and stdin is
    // /dev/null, so a tool never waits for input.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed before reading; otherwise read would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argvStrings[0]);
    }
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            output.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out != nullptr)
        *out = output;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace testsupport

namespace testsupport {

// Port 0 lets the kernel pick a free loopback port, which getsockname reads back before the socket
// is closed; -1 on any failure.
int freeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

int connectLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// The port is picked before forking, so the parent knows where to connect. In the child,
// NO_CLIENT_AUTH is "1" when clientAuth is false. Output goes to logPath, or stays the parent's if
// logPath cannot be opened.
GmsslTlcpServer::GmsslTlcpServer(const GmsslPeer &peer, const std::string &pkiDir, const std::string &logPath,
                                 bool clientAuth)
    : port_(freeLoopbackPort()) {
    const std::string script = peer.dir() + "/run-tlcp-server.sh";
    const std::string port = std::to_string(port_);
    const std::string lib = peer.libraryDir();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setenv("LD_LIBRARY_PATH", lib.c_str(), 1);
        ::setenv("NO_CLIENT_AUTH", clientAuth ? "0" : "1", 1);
        if (std::freopen(logPath.c_str(), "w", stdout) != nullptr)
            ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::execl("/bin/bash", "bash", script.c_str(), port.c_str(), pkiDir.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
}

// SIGTERM goes only to the forked process, then waitpid blocks until it has ended.
GmsslTlcpServer::~GmsslTlcpServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

int GmsslTlcpServer::connect() const {
    // Up to 500 attempts 20 ms apart, about ten seconds, while the server starts listening. A
    // failed fork or port pick, with pid_ or port_ not above 0, returns -1 at once.
    for (int i = 0; i < 500 && pid_ > 0 && port_ > 0; ++i) {
        const int s = connectLoopback(port_);
        if (s >= 0)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace testsupport
