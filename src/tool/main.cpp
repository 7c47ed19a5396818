// ydr-init: prepares, tests and exercises a token for the module.
//   ydr-init [command [administrator PIN]]
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "pin_text.h"
#include "skf/skf_device.h"
#include "tool_commands.h"

namespace {

// Beside a running daemon the token stays locked until the daemon stops, so
// the wait is said at once. Standard error: it is written at once even when
// standard output goes to a file or a pipe, and it keeps the command's
// results on standard output as they are.
void announceLockWait(const char *deviceName) {
    std::fprintf(stderr,
                 "waiting for token \"%s\": another program holds it (the daemon qiv-corvane, while it runs); stop "
                 "it to go on\n",
                 deviceName);
}

}  // namespace

int main(int argc, char **argv) {
    skfSetLockWaitNotice(announceLockWait);
    CommandLine line = parseCommandLine(argc, argv);
    // The PIN argument is kept in a buffer that is wiped at the end, and
    // wiped from the argument vector now.
    PinText pin;
    if (line.pinArgument != nullptr) {
        pin.assign(line.pinArgument);
        explicit_bzero(argv[2], std::strlen(argv[2]));
        line.pinArgument = pin.c_str();
    }
    return runToolCommand(line);
}
