// ydr-init: prepares, tests and exercises a token for the module.
//   ydr-init [command [administrator PIN]]
#include <cstring>

#include "command_line.h"
#include "pin_text.h"
#include "tool_commands.h"

int main(int argc, char **argv) {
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
