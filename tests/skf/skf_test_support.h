// Shared helpers of the token access layer's tests: a connected software
// token per test and fixture configuration directories.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skf/skf_wrapper.h"
#include "output_capture.h"
#include "soft_token_env.h"
#include "temp_dir.h"

namespace skftest {

inline constexpr const char *kFactoryAdminPin = "53535353";
inline constexpr const char *kFactoryUserPin = "86868686";

// Runs a shell command line; true when it exits with status 0.
bool runCommand(const std::string &commandLine);

// A self-signed SM2 certificate made with the openssl command line, as
// PEM text, and its private key as PKCS#8 PEM.
struct SelfSignedCert {
    std::string certPem;
    std::string keyPem;
};
SelfSignedCert makeSm2Certificate(const std::string &workDir, const std::string &commonName);

// Fixture configuration: rootca/ with the three CA files and tlcp/ with the
// three TLCP files, and the environment pointed at it while it lives.
class FixtureConfig {
public:
    FixtureConfig();
    ~FixtureConfig();
    FixtureConfig(const FixtureConfig &) = delete;
    FixtureConfig &operator=(const FixtureConfig &) = delete;

    std::string caFilePath(int flag) const;
    std::string tlcpFilePath(int type) const;
    std::string caFileContents(int flag) const;
    std::string tlcpFileContents(int type) const;
    const std::string &base() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Sets an environment variable for a scope, restoring it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Reads a token file directly through the token library (the application
// must be open in the layer); false when it cannot be read.
bool readTokenFile(const char *name, std::vector<uint8_t> *data);
// True when the token file exists.
bool tokenFileExists(const char *name);

// Gives the inserted factory token ("ES3000GM VCR 1") the user and
// administrator containers, leaving the layer disconnected.
void addModuleContainers();

// A fresh software token with factory PINs and both containers, connected
// through the layer.
class ConnectedToken : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    testsupport::SoftTokenEnv env_;
};

}  // namespace skftest
