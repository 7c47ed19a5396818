// The independent GmSSL command-line peer (a prebuilt black box) for tests
// that compare our output with another implementation's.
#pragma once

#include <string>

namespace testsupport {

// Finds the peer: $QIV_GMSSL_PEER_DIR, else the directory found when the
// tests were configured. Where the peer's library links were flattened into
// small text files naming their targets, the links are made again in a
// directory of `workDir` and the library path pointed at it.
class GmsslPeer {
public:
    explicit GmsslPeer(const std::string &workDir);

    // False when no usable peer is on this machine; reason() says why.
    bool available() const { return !command_.empty(); }
    const std::string &reason() const { return reason_; }
    // Runs "gmssl ARGS" through the shell, in `directory`, with standard
    // output and error discarded; true when it exits with status 0.
    bool run(const std::string &directory, const std::string &args) const;
    // Makes the peer's TLCP test PKI (its make-pki.sh) in `directory`: a
    // CA ("ca.pem"), server and client certificates ("*_cert.pem") and
    // their keys ("*_key.pem", encrypted PKCS#8 under "P@ssw0rd"); true
    // when the script succeeds.
    bool makePki(const std::string &directory) const;

private:
    std::string command_;      // shell words that start the peer's gmssl
    std::string environment_;  // the library-path assignment those words start with, if any
    std::string dir_;          // the peer's directory
    std::string reason_;
};

// Quotes one word for the shell.
std::string shellQuoted(const std::string &word);

}  // namespace testsupport
