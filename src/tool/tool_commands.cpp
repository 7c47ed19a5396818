// The commands of ydr-init and their common exit.
#include <cstdio>
#include <vector>

#include "pin_text.h"
#include "selftest/self_test.h"
#include "skf/skf_wrapper.h"
#include "skf_wrapper_test.h"
#include "tool_commands.h"
#include "tool_settings.h"

namespace {

// Disconnects and prints the result; the tool succeeded when the command
// did and the disconnection too.
int commonExit(bool commandSucceeded) {
    const int closed = dev_close_test();
    return commandSucceeded && closed == 0 ? kToolExitSuccess : kToolExitFailure;
}

// Enumerates and connects for "self", "tlcp" and "random"; false when the
// command cannot go on, with *exitStatus set.
bool openDevice(int *exitStatus) {
    if (dev_enum_test() != 0) {
        *exitStatus = commonExit(false);
        return false;
    }
    if (dev_connect_test() != 0) {
        *exitStatus = kToolExitFailure;
        return false;
    }
    return true;
}

int statusOf(bool succeeded) { return succeeded ? kToolExitSuccess : kToolExitFailure; }

}  // namespace

int runProvisioning(const char *adminPin, int reset, int preInit) {
    const char *word = reset != 0 ? "reset" : "initialize";
    PinText pin;
    if (!pin.assign(adminPin))
        return kToolExitUsage;

    std::vector<char> deviceList;
    if (skfEnumDev(&deviceList) != 0) {
        std::fprintf(stderr, "failed to %s %s %d\n", word, "main", 686);
        return commonExit(false);
    }
    // Provisioning needs only the device and application handles: a token
    // without its containers yet connects far enough.
    (void)skfConnectDev(nullptr);

    PinText newUserPin, newAdminPin;
    initialUserPin(&newUserPin);
    initialAdminPin(&newAdminPin);
    const int ret = initializeSKFDevice(pin.c_str(), newUserPin.c_str(), newAdminPin.c_str(), reset, preInit);
    if (ret == 0)
        std::printf("dev %s success!\n", word);
    else
        std::printf("failed to %s dev!\n", word);
    return commonExit(ret == 0);
}

int runSelfTest() {
    int status = kToolExitFailure;
    if (!openDevice(&status))
        return status;
    const int ret = selfTest();
    std::printf("self test ret=0x%x\n", static_cast<unsigned>(ret));
    return statusOf(ret == 0);
}

int runTlcpImport(const char *adminPin) {
    PinText pin;
    if (!pin.assign(adminPin))
        return kToolExitUsage;
    int status = kToolExitFailure;
    if (!openDevice(&status))
        return status;
    const int ret = import_TLCP_files(pin.c_str());
    if (ret == 0)
        std::printf("success to import tlcp ret=0x%x\n", static_cast<unsigned>(ret));
    else
        std::printf("failed to import tlcp ret=0x%x\n", static_cast<unsigned>(ret));
    return statusOf(ret == 0);
}

int runRandomSamples() {
    int status = kToolExitFailure;
    if (!openDevice(&status))
        return status;
    return statusOf(writeRandomSamples());
}

int runHelp() {
    std::printf("%s\n", kUsageText);
    return kToolExitSuccess;
}

int runExercise() {
    // The certificates are read before the token is touched: a file the
    // exercise cannot use ends it with the token as it was, not after it
    // has replaced keys and changed both PINs and back.
    ExerciseCertificates certificates;
    if (!readExerciseCertificates(&certificates))
        return kToolExitFailure;
    bool connectFailed = false;
    const bool completed = runTokenExercise(certificates, &connectFailed);
    if (connectFailed)
        return kToolExitFailure;
    return commonExit(completed);
}

int runToolCommand(const CommandLine &line) {
    switch (line.command) {
    case ToolCommand::Exercise:
        return runExercise();
    case ToolCommand::Init:
        return runProvisioning(line.pinArgument, 0, 0);
    case ToolCommand::Reset:
        return runProvisioning(line.pinArgument, 1, 0);
    case ToolCommand::PreInit:
        return runProvisioning(line.pinArgument, 0, 1);
    case ToolCommand::Self:
        return runSelfTest();
    case ToolCommand::Tlcp:
        return runTlcpImport(line.pinArgument);
    case ToolCommand::Random:
        return runRandomSamples();
    case ToolCommand::Help:
        return runHelp();
    case ToolCommand::Invalid:
        break;
    }
    std::fprintf(stderr, "%s\n", kUsageText);
    return kToolExitUsage;
}
