/*
 * Builds the integration environment. PrivateBus writes a bus configuration, starts dbus-daemon
 * and reads the address it prints. CorvaneHarness then creates and prepares the token, assembles
 * the daemon's environment (private bus, token state directory, preloaded shims), optionally
 * confines the daemon, starts it and waits for GetState to answer. The order matters: the daemon's
 * environment needs the bus address, and prepareToken must run before the daemon starts. The
 * destructor opens the token gate, drops the client and stops the daemon, failing the test on a
 * non-zero exit. The provisioning helpers run the token access layer under a temporary
 * configuration directory, optionally in a child process.
 */
#include "corvane_harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "skf/skf_wrapper.h"
#include "token_provisioning.h"
#include "unit_confinement.h"

namespace bustest {

namespace {

// Counts non-overlapping matches, so "aaaa" holds "aa" twice. An empty needle counts as none.
int countOccurrences(const std::string &text, const std::string &needle) {
    if (needle.empty()) {
        return 0;
    }
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// Time the daemon has to shut down on SIGTERM (a sanitizer build checks
// for leaks on the way out) before it is killed.
constexpr std::chrono::seconds kDaemonStopGrace(30);
// How much of the daemon's standard error a failed stop shows.
constexpr std::size_t kStderrTailBytes = 16000;

// The daemon's sanitizer settings: those of the test, and no complaint
// about the shims preloaded ahead of the sanitizer runtime (they replace
// audit and token functions only, none that the runtime intercepts).
std::string sanitizerOptionsForDaemon() {
    // Appends to the test's own options with a ':' separator. For example, "detect_leaks=1"
    // becomes "detect_leaks=1:verify_asan_link_order=0".
    const char *inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited != nullptr ? inherited : "";
    if (!options.empty()) {
        options += ':';
    }
    return options + "verify_asan_link_order=0";
}

}  // namespace

// These paths are fixed when the tests are built.
std::string daemonPath() { return CORVANE_DAEMON_PATH; }
std::string auditShimPath() { return CORVANE_AUDIT_SHIM_PATH; }
std::string tokenGateShimPath() { return CORVANE_TOKEN_GATE_SHIM_PATH; }

PrivateBus::PrivateBus(const std::string &dir, const std::string &extraPolicy,
                       const std::map<std::string, std::string> &env) {
    const std::string socket = dir + "/bus.sock";
    const std::string config = dir + "/bus.conf";
    const std::string addressFile = dir + "/bus.address";
    // Listens on a socket inside dir with EXTERNAL authentication. The default and deployed
    // policies are included before extraPolicy, inside busconfig.
    writeFile(config, std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)") + socket +
                          R"(</listen>
  <auth>EXTERNAL</auth>
)" + "  <include>" CORVANE_BUS_DEFAULTS "</include>\n  <include>" CORVANE_DEPLOY_POLICY "</include>\n" +
                          extraPolicy + "</busconfig>\n");
    // --print-address=1 writes the address to standard output, which goes to addressFile.
    if (!process_.start(
            {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, env,
            addressFile, dir + "/bus.stderr")) {
        return;
    }
    std::string address;
    // Waits up to 10 s for a line ending in a newline, so a partly written address is never taken.
    const bool up = waitUntil(
        [&] {
            address = readFile(addressFile);
            return !address.empty() && address.back() == '\n';
        },
        std::chrono::seconds(10));
    // When the bus never came up, address_ stays empty and started() is false.
    if (up) {
        address.pop_back();
        // The printed address carries a guid; the socket path is enough.
        address_ = "unix:path=" + socket;
    }
}

CorvaneHarness::CorvaneHarness() : CorvaneHarness(Options{}) {}

// If the bus fails, nothing else starts and ready_ stays false.
CorvaneHarness::CorvaneHarness(const Options &options) : dir_("corvane-bus") {
    bus_ = std::make_unique<PrivateBus>(dir_.path(), options.extraBusPolicy, options.busEnv);
    if (!bus_->started()) {
        return;
    }
    if (options.createToken) {
        token_.ctl({"create", kDefaultDevice});
        // prepareToken sees the token created but not yet inserted, since insertion only follows
        // it.
        if (options.prepareToken) {
            options.prepareToken(token_);
        }
        if (options.insertToken) {
            token_.ctl({"insert", kDefaultDevice});
        }
    }
    // The token state directory comes from the token environment member. The audit capture file is
    // empty when capture is off.
    std::map<std::string, std::string> env{
        {"DBUS_SYSTEM_BUS_ADDRESS", bus_->address()},
        {"ES3000GM_STATE_DIR", token_.stateDir()},
        {"LD_PRELOAD", auditShimPath() + ":" + tokenGateShimPath()},
        {"CORVANE_AUDIT_CAPTURE_FILE", options.captureAudit ? dir_.file("audit.log") : ""},
        {"CORVANE_TOKEN_GATE_FILE", dir_.file("token.gate")},
        {"ASAN_OPTIONS", sanitizerOptionsForDaemon()},
    };
    // A zero leaves the variable unset, so the daemon's default applies.
    if (options.sessionTimeoutSeconds != 0) {
        env["QIV_CORVANE_SESSION_TIMEOUT"] = std::to_string(options.sessionTimeoutSeconds);
    }
    if (options.selfTestPeriodSeconds != 0) {
        env["QIV_CORVANE_SELFTEST_PERIOD"] = std::to_string(options.selfTestPeriodSeconds);
    }
    // extraEnv is applied last and overrides any of the entries above.
    for (const auto &[key, value] : options.extraEnv) {
        env[key] = value;
    }
    std::vector<std::string> command;
    UnitConfinement confinement;
    // The unit's confinement is read even when not running as root, because its umask is applied
    // to the daemon either way. The setpriv prefix, and confined_, apply only for effective uid 0.
    // A read failure fails the test and leaves the daemon unstarted.
    if (options.confineAsUnit) {
        std::string error;
        if (!readUnitConfinement(shippedUnitPath(), &confinement, &error)) {
            ADD_FAILURE() << "the unit's confinement: " << error;
            return;
        }
        if (::geteuid() == 0) {
            command = setprivCommand(confinement);
            confined_ = true;
        }
    }
    command.push_back(options.daemonPath.empty() ? daemonPath() : options.daemonPath);
    if (!daemon_.start(command, env, options.stdoutPath.empty() ? dir_.file("daemon.stdout") : options.stdoutPath,
                       dir_.file("daemon.stderr"), confinement.umask)) {
        return;
    }
    // The main client is created even when readiness is not awaited.
    mainClient_ = client();
    if (!options.waitReady) {
        ready_ = true;
        return;
    }
    // Polls every 50 ms for up to 15 s. A daemon that is no longer running counts as not ready.
    ready_ = waitUntil(
        [&] {
            if (!daemon_.running()) {
                return false;
            }
            uint32_t state = 0;
            return mainClient_->connected() && mainClient_->getState(&state).ok();
        },
        std::chrono::seconds(15), std::chrono::milliseconds(50));
}

CorvaneHarness::~CorvaneHarness() {
    // The gate is opened first, so a daemon held in a random-number call can reach its shutdown.
    openTokenGate();
    mainClient_.reset();
    // A daemon still running must shut down cleanly when asked: a non-zero
    // status is a failure of the test (a sanitizer build reports leaks and
    // errors that way). A daemon that ended earlier is the test's business.
    const bool running = daemon_.running();
    const int status = daemon_.stop(kDaemonStopGrace);
    if (running && status != 0) {
        const std::string errors = stderrText();
        // Shows at most the last kStderrTailBytes of standard error.
        ADD_FAILURE() << "qiv-corvane ended with status " << status
                      << " when asked to stop; the end of its standard error:\n"
                      << errors.substr(errors.size() > kStderrTailBytes ? errors.size() - kStderrTailBytes : 0);
    }
}

std::string CorvaneHarness::stdoutText() const { return readFile(dir_.file("daemon.stdout")); }
std::string CorvaneHarness::stderrText() const { return readFile(dir_.file("daemon.stderr")); }
std::string CorvaneHarness::auditText() const { return readFile(dir_.file("audit.log")); }

int CorvaneHarness::stdoutCount(const std::string &text) const { return countOccurrences(stdoutText(), text); }
int CorvaneHarness::auditCount(const std::string &text) const { return countOccurrences(auditText(), text); }

bool CorvaneHarness::waitStdout(const std::string &text, int times, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return stdoutCount(text) >= times; }, timeout);
}

bool CorvaneHarness::waitStderr(const std::string &text, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return stderrText().find(text) != std::string::npos; }, timeout);
}

bool CorvaneHarness::waitAudit(const std::string &text, int times, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return auditCount(text) >= times; }, timeout);
}

bool CorvaneHarness::waitState(uint32_t state, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            uint32_t current = 99;
            return mainClient().getState(&current).ok() && current == state;
        },
        timeout, std::chrono::milliseconds(50));
}

std::unique_ptr<BusClient> CorvaneHarness::client() const { return std::make_unique<BusClient>(bus_->address()); }

// Recreates the client on first use when none is held.
BusClient &CorvaneHarness::mainClient() {
    if (!mainClient_) {
        mainClient_ = client();
    }
    return *mainClient_;
}

// The gate is closed while the file exists. Opening it removes the file and ignores errors, so
// opening an open gate does nothing.
void CorvaneHarness::closeTokenGate() { writeFile(dir_.file("token.gate"), "closed\n"); }

void CorvaneHarness::openTokenGate() {
    std::error_code ignored;
    std::filesystem::remove(dir_.file("token.gate"), ignored);
}

int CorvaneHarness::insertToken(const std::string &name) { return token_.ctl({"insert", name}); }
int CorvaneHarness::removeToken(const std::string &name) { return token_.ctl({"remove", name}); }

bool letOthersReachTheBus(const CorvaneHarness &harness) {
    // Mode 0711 lets other users pass through the directory without listing it, and 0777 lets them
    // connect to the socket.
    return ::chmod(harness.dir().path().c_str(), 0711) == 0 &&
           ::chmod(harness.dir().file("bus.sock").c_str(), 0777) == 0;
}

// The token is inserted for provisioning and removed again afterwards. The result goes to the
// process-wide provisioningResult().
std::function<void(testsupport::SoftTokenEnv &)> provisionedToken(TokenSetup setup, const std::string &deviceName) {
    return [setup, deviceName](testsupport::SoftTokenEnv &token) {
        token.ctl({"insert", deviceName});
        provisioningResult() = provisionToken(setup, deviceName);
        token.ctl({"remove", deviceName});
    };
}

int &provisioningResult() {
    // Holds -1 until provisionedToken has run once.
    static int result = -1;
    return result;
}

int provisionConnectedToken(TokenSetup setup, const std::string &deviceName, const TokenPins &pins) {
    testsupport::TempDir config("corvane-config");
    // The placeholder CA files are written before the environment is touched, so this failure
    // leaves it unchanged.
    if (!devprovision::writePlaceholderCaFiles(config.path())) {
        return -1;
    }
    // The previous value is kept so it can be restored after provisioning, or the variable unset
    // if it had none.
    const char *previous = std::getenv(kSkfConfigDirEnv);
    const std::string previousDir = previous != nullptr ? previous : "";
    ::setenv(kSkfConfigDirEnv, config.path().c_str(), 1);

    devprovision::ProvisionRequest request;
    request.deviceName = deviceName;
    request.currentAdminPin = kFactoryAdminPin;
    request.newAdminPin = pins.admin;
    request.newUserPin = pins.user;
    // Only TokenSetup::PreInitialised sets preInitialise.
    request.preInitialise = setup == TokenSetup::PreInitialised;
    const int result = devprovision::provisionConnectedToken(request);

    if (previous != nullptr) {
        ::setenv(kSkfConfigDirEnv, previousDir.c_str(), 1);
    } else {
        ::unsetenv(kSkfConfigDirEnv);
    }
    return result;
}

int provisionToken(TokenSetup setup, const std::string &deviceName, const TokenPins &pins) {
    // The token connection is made inside the child, which disconnects before returning its
    // result.
    return runInChildProcess([&] {
        const int result = provisionConnectedToken(setup, deviceName, pins);
        skfDisconnectDev();
        return result;
    });
}

}  // namespace bustest
