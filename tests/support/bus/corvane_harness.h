// The integration fixture of the daemon: a private dbus-daemon with a test
// policy, a software token in a temporary state directory, and the real
// qiv-corvane pointed at both, with its console and audit records captured.
// Everything is stopped and removed when the harness goes away.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_client.h"
#include "process_util.h"
#include "soft_token_env.h"
#include "temp_dir.h"

namespace bustest {

// PINs the tests provision (the token's factory PINs are in the
// software token: administrator "53535353", user "86868686").
inline constexpr const char *kFactoryAdminPin = "53535353";
inline constexpr const char *kTestAdminPin = "24682468";
inline constexpr const char *kTestUserPin = "13571357";
// Name of the token the daemon connects by default.
inline constexpr const char *kDefaultDevice = "ES3000GM VCR 1";

// A private bus daemon listening on a socket in `dir`. The policy is like
// the system bus's default (deny own and method calls) plus the daemon's
// deployed policy plus `extraPolicy` (busconfig elements). `env` is added
// to its environment (as ChildProcess::start takes it).
class PrivateBus {
public:
    PrivateBus(const std::string &dir, const std::string &extraPolicy = "",
               const std::map<std::string, std::string> &env = {});
    bool started() const { return !address_.empty(); }
    const std::string &address() const { return address_; }
    pid_t pid() const { return process_.pid(); }

private:
    ChildProcess process_;
    std::string address_;
};

// Console text and audit records of the daemon.
struct CorvaneOutput {
    std::string stdoutText;
    std::string stderrText;
    std::string auditText;
};

class CorvaneHarness {
public:
    struct Options {
        // Token created before the daemon starts (inserted only if asked).
        bool createToken = true;
        bool insertToken = false;
        // Session idle time-out override, seconds (0: the default).
        unsigned sessionTimeoutSeconds = 0;
        // Period override of the periodic self-test, seconds (0: the default).
        unsigned selfTestPeriodSeconds = 0;
        // Runs after the token is created, before the daemon starts.
        std::function<void(testsupport::SoftTokenEnv &)> prepareToken;
        // Wait until the daemon answers GetState.
        bool waitReady = true;
        // Record the daemon's audit records in the harness directory.
        bool captureAudit = true;
        // More busconfig elements for the private bus (e.g. a policy for a
        // service of the test's own).
        std::string extraBusPolicy;
        // More environment for the private bus's dbus-daemon.
        std::map<std::string, std::string> busEnv;
        // The daemon program (empty: the built one).
        std::string daemonPath;
        std::map<std::string, std::string> extraEnv;
        // Where the daemon's standard output goes (empty: a file in the
        // harness directory, which stdoutText() reads).
        std::string stdoutPath;
        // Start the daemon confined as the shipped unit confines it (see
        // unit_confinement.h): with its file mode creation mask, and, when
        // the tests run as root, under its capability bounding set and
        // no-new-privileges. As another user the daemon holds no capability
        // to drop.
        bool confineAsUnit = true;
    };

    CorvaneHarness();
    explicit CorvaneHarness(const Options &options);
    ~CorvaneHarness();

    bool ready() const { return ready_; }
    const std::string &busAddress() const { return bus_->address(); }
    // The private bus's dbus-daemon.
    pid_t busPid() const { return bus_->pid(); }
    testsupport::SoftTokenEnv &token() { return token_; }
    // Whether the daemon was started under the unit's capability bounding
    // set and no-new-privileges.
    bool confined() const { return confined_; }
    const testsupport::TempDir &dir() const { return dir_; }
    ChildProcess &daemon() { return daemon_; }

    std::string stdoutText() const;
    std::string stderrText() const;
    std::string auditText() const;
    // Number of times `text` occurs in the daemon's stdout / audit records.
    int stdoutCount(const std::string &text) const;
    int auditCount(const std::string &text) const;

    // Waits until stdout / stderr / the audit records contain `text` at
    // least `times` times.
    bool waitStdout(const std::string &text, int times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitStderr(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitAudit(const std::string &text, int times = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until GetState answers `state`.
    bool waitState(uint32_t state, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // A new client connection to the private bus.
    std::unique_ptr<BusClient> client() const;
    // The harness's own client connection.
    BusClient &mainClient();

    // Holds the daemon's token random-number calls while closed (the
    // self-test starts by drawing random numbers).
    void closeTokenGate();
    void openTokenGate();

    // Token control command shortcuts.
    int insertToken(const std::string &name = kDefaultDevice);
    int removeToken(const std::string &name = kDefaultDevice);

private:
    testsupport::TempDir dir_;
    testsupport::SoftTokenEnv token_;
    std::unique_ptr<PrivateBus> bus_;
    ChildProcess daemon_;
    std::unique_ptr<BusClient> mainClient_;
    bool ready_ = false;
    bool confined_ = false;
};

// Lets every user reach the harness's private bus, which lives in the
// harness directory (the directory and its socket). False when it cannot.
bool letOthersReachTheBus(const CorvaneHarness &harness);

// How a test token is provisioned.
enum class TokenSetup {
    // PIN files, containers and key pairs, but no initialisation marker.
    PreInitialised,
    // Everything, marker included.
    Initialised,
};

// The PINs a token is provisioned with.
struct TokenPins {
    const char *admin = kTestAdminPin;
    const char *user = kTestUserPin;
};

// The second token of the tests with two, and its PINs, which differ from
// the first one's (kTestAdminPin, kTestUserPin), so that a PIN of one token
// is refused by the other.
inline constexpr const char *kSecondDevice = "ES3000GM VCR 2";
inline constexpr TokenPins kSecondPins{"97539753", "24242424"};

// Provisions the inserted token `deviceName` of the current state directory
// (ES3000GM_STATE_DIR) through the token access layer in this process.
// Provisioning ends by connecting the default token, which must then be
// inserted and provisioned too; it stays connected. Administrator PIN
// kTestAdminPin, user PIN kTestUserPin unless `pins` says otherwise.
// Answers the provisioning result (0 success).
int provisionConnectedToken(TokenSetup setup, const std::string &deviceName = kDefaultDevice,
                            const TokenPins &pins = {});

// The same in a child process, which disconnects afterwards: the token
// must be inserted and not held by another process.
int provisionToken(TokenSetup setup, const std::string &deviceName = kDefaultDevice, const TokenPins &pins = {});

// Inserts the created token `deviceName`, provisions it and removes it
// again, so the daemon sees it arrive later. For Options::prepareToken; a
// token other than the default one needs the default one inserted and
// provisioned beside it (see provisionConnectedToken).
std::function<void(testsupport::SoftTokenEnv &)> provisionedToken(TokenSetup setup,
                                                                  const std::string &deviceName = kDefaultDevice);
// The result of the last provisioning done by provisionedToken.
int &provisioningResult();

// Paths of the built programs and shims.
std::string daemonPath();
std::string auditShimPath();
std::string tokenGateShimPath();

}  // namespace bustest
