// Test helper: the prebuilt GmSSL command kept beside the project as an
// independent peer (its keys, certificates and signatures come from code
// that nobody on this project wrote).
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace testsupport {

class GmsslPeer {
public:
    // Looks for the peer in $GMSSL_PEER_DIR, else in the directory fixed at
    // build time (GMSSL_PEER_DIR).
    GmsslPeer();
    GmsslPeer(const GmsslPeer &) = delete;
    GmsslPeer &operator=(const GmsslPeer &) = delete;

    // False when the peer's command is missing; tests then skip.
    bool available() const { return available_; }
    const std::string &dir() const { return dir_; }

    // Runs `gmssl` with the arguments; returns its exit status, and its
    // standard output and error together in *out when given.
    int gmssl(const std::vector<std::string> &args, std::string *out = nullptr) const;
    // Runs the peer's make-pki.sh into `pkiDir` (password "P@ssw0rd").
    int makePki(const std::string &pkiDir, std::string *out = nullptr) const;
    // Where the peer's library can be loaded from (for LD_LIBRARY_PATH).
    const std::string &libraryDir() const { return libDir_.path(); }

private:
    int run(const std::vector<std::string> &argv, std::string *out) const;

    std::string dir_;
    bool available_ = false;
    // The peer's shared library under its versioned soname, for copies of
    // the peer whose library links did not survive as links.
    TempDir libDir_{"gmssl-peer-lib"};
};

// The peer's TLCP echo server (run-tlcp-server.sh) on a free loopback port,
// with the PKI in `pkiDir`, asking for a client certificate or not; its
// output goes to `logPath`. Stopped when the object goes away.
class GmsslTlcpServer {
public:
    GmsslTlcpServer(const GmsslPeer &peer, const std::string &pkiDir, const std::string &logPath, bool clientAuth);
    ~GmsslTlcpServer();
    GmsslTlcpServer(const GmsslTlcpServer &) = delete;
    GmsslTlcpServer &operator=(const GmsslTlcpServer &) = delete;

    int port() const { return port_; }
    // A socket connected to the server once it listens; -1 after 10 s.
    int connect() const;

private:
    int port_;
    int pid_ = -1;
};

// A free TCP port on 127.0.0.1 (-1 when none can be had).
int freeLoopbackPort();
// A socket connected to 127.0.0.1:port, or -1.
int connectLoopback(int port);

// Quotes one word for the shell.
std::string shellQuoted(const std::string &word);

}  // namespace testsupport
