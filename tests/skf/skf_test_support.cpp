/*
 * Builds throwaway SM2 certificate files with the openssl command line, writes them into a
 * temporary configuration tree, and points an environment variable at that tree for the fixture's
 * lifetime. Environment changes are undone in destructors, which restore the previous value or
 * unset the variable. Token-side helpers work through the application handle in the layer's
 * handler snapshot, so they only see files while the layer holds an open application.
 * ConnectedToken's SetUp needs a strict order: create and insert the token, add the two containers
 * through a first connection that is expected to fail, then connect again for the test.
 */
#include "skf_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skftest {

namespace fs = std::filesystem;

namespace {

std::string readFile(const std::string &path) {
    // Binary mode hands the PEM bytes back exactly as openssl wrote them.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single quotes make a path containing spaces reach the shell as one word.
std::string quoted(const std::string &path) { return "'" + path + "'"; }

}  // namespace

// Only exit status 0 counts as success; any other status from std::system gives false.
bool runCommand(const std::string &commandLine) { return std::system(commandLine.c_str()) == 0; }

SelfSignedCert makeSm2Certificate(const std::string &workDir, const std::string &commonName) {
    const std::string key = workDir + "/" + commonName + ".key";
    const std::string cert = workDir + "/" + commonName + ".crt";
    // The && runs the certificate step only if key generation succeeded, and stderr is discarded
    // so expected output stays quiet. For example, workDir "/t/work" and commonName "ca0" use
    // /t/work/ca0.key and /t/work/ca0.crt.
    const std::string commands = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out " + quoted(key) +
                                 " 2>/dev/null && openssl req -new -x509 -key " + quoted(key) +
                                 " -sm3 -days 30 -subj " + quoted("/CN=" + commonName) + " -out " + quoted(cert) +
                                 " 2>/dev/null";
    if (!runCommand(commands))
        throw std::runtime_error("openssl could not make a certificate");
    // Both files are read before removal, so the returned struct owns the PEM text and the work
    // directory keeps no leftovers.
    SelfSignedCert made{readFile(cert), readFile(key)};
    fs::remove(key);
    fs::remove(cert);
    return made;
}

FixtureConfig::FixtureConfig() {
    const std::string work = dir_.path() + "/work";
    fs::create_directories(work);
    // Flags 0 to 2 index kSkfCaFileNames, and each CA file gets its own freshly made certificate
    // (ca0, ca1, ca2).
    for (int flag = 0; flag < 3; ++flag) {
        const auto made = makeSm2Certificate(work, "ca" + std::to_string(flag));
        dir_.write(std::string("rootca/") + kSkfCaFileNames[flag], made.certPem);
    }
    const auto client = makeSm2Certificate(work, "tlcp-client");
    const auto serverCa = makeSm2Certificate(work, "tlcp-ca");
    // The TLCP slots at indexes 0, 1 and 2 get the client key, the client certificate and a
    // separate CA certificate.
    dir_.write(std::string("tlcp/") + kSkfTlcpFileNames[0], client.keyPem);
    dir_.write(std::string("tlcp/") + kSkfTlcpFileNames[1], client.certPem);
    dir_.write(std::string("tlcp/") + kSkfTlcpFileNames[2], serverCa.certPem);
    fs::remove_all(work);

    // The old value is saved before the overwrite so the destructor can put it back. The variable
    // is set only after every file exists, so readers never see a half-built tree.
    if (const char *previous = std::getenv(kSkfConfigDirEnv)) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv(kSkfConfigDirEnv, dir_.path().c_str(), 1);
}

FixtureConfig::~FixtureConfig() {
    if (hadPrevious_)
        setenv(kSkfConfigDirEnv, previous_.c_str(), 1);
    else
        unsetenv(kSkfConfigDirEnv);
}

std::string FixtureConfig::caFilePath(int flag) const { return dir_.path() + "/rootca/" + kSkfCaFileNames[flag]; }

// Unlike caFilePath's 0-based flag, type is 1-based: type 1 gives kSkfTlcpFileNames[0], the client
// key, and type 3 gives the CA certificate.
std::string FixtureConfig::tlcpFilePath(int type) const { return dir_.path() + "/tlcp/" + kSkfTlcpFileNames[type - 1]; }

std::string FixtureConfig::caFileContents(int flag) const { return readFile(caFilePath(flag)); }

std::string FixtureConfig::tlcpFileContents(int type) const { return readFile(tlcpFilePath(type)); }

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *previous = std::getenv(name)) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    // A null value unsets the variable for the scope, rather than setting it to an empty string.
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (hadPrevious_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

bool readTokenFile(const char *name, std::vector<uint8_t> *data) {
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    // A null application means the layer has nothing open, so there is nothing to read.
    if (app == nullptr)
        return false;
    // The name is copied because the library takes a non-const char pointer.
    std::string fileName = name;
    FILEATTRIBUTE attributes{};
    if (SKF_GetFileInfo(app, fileName.data(), &attributes) != SAR_OK)
        return false;
    // The spare byte keeps the buffer non-empty even when FileSize is 0. read is the in/out
    // length, and the buffer is then trimmed to the bytes actually returned.
    std::vector<uint8_t> buffer(attributes.FileSize + 1);
    ULONG read = attributes.FileSize;
    if (SKF_ReadFile(app, fileName.data(), 0, attributes.FileSize, buffer.data(), &read) != SAR_OK)
        return false;
    buffer.resize(read);
    *data = std::move(buffer);
    return true;
}

bool tokenFileExists(const char *name) {
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    std::string fileName = name;
    FILEATTRIBUTE attributes{};
    // Short-circuiting skips the library call when no application is open.
    return app != nullptr && SKF_GetFileInfo(app, fileName.data(), &attributes) == SAR_OK;
}

void addModuleContainers() {
    // A factory token carries the application only: the connection stops
    // at the user container, with the device and application open.
    {
        // The capture is scoped to the failing connect alone, so only that call's error line is
        // compared.
        testsupport::StderrCapture err;
        ASSERT_EQ(skfConnectDev(nullptr), kSkfDeviceFailure);
        ASSERT_EQ(err.take(), "ERR: open user container\n");
    }
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    ASSERT_NE(app, nullptr);
    // Container creation needs the user login, so the PIN is verified first.
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), kSkfOk);
    for (const char *name : {kSkfUserContainerName, kSkfAdminContainerName}) {
        std::string containerName = name;
        HCONTAINER container = nullptr;
        // Each container is closed at once; only its existence on the token matters for later
        // connects.
        ASSERT_EQ(SKF_CreateContainer(app, containerName.data(), &container), SAR_OK) << name;
        ASSERT_EQ(SKF_CloseContainer(container), SAR_OK);
    }
    ASSERT_EQ(skfDisconnectDev(), kSkfOk);
}

void ConnectedToken::SetUp() {
    env_.createAndInsert();
    // ASSERT_NO_FATAL_FAILURE ends SetUp if the helper's assertions failed, so no connect is
    // attempted on a half-prepared token.
    ASSERT_NO_FATAL_FAILURE(addModuleContainers());
    ASSERT_EQ(skfConnectDev(nullptr), kSkfOk);
}

void ConnectedToken::TearDown() {
    // The check skips disconnecting when the test already disconnected or SetUp never connected.
    if (skfHandlerSnapshot().hDev != nullptr)
        (void)skfDisconnectDev();
}

}  // namespace skftest
