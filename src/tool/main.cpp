// ydr-init: prepares, tests and exercises a token for the module.
//   ydr-init [command [administrator PIN]]
#include "command_line.h"
#include "tool_commands.h"

int main(int argc, char **argv) { return runToolCommand(parseCommandLine(argc, argv)); }
