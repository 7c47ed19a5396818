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

private:
    int run(const std::vector<std::string> &argv, std::string *out) const;

    std::string dir_;
    bool available_ = false;
    // The peer's shared library under its versioned soname, for copies of
    // the peer whose library links did not survive as links.
    TempDir libDir_{"gmssl-peer-lib"};
};

// Quotes one word for the shell.
std::string shellQuoted(const std::string &word);

}  // namespace testsupport
