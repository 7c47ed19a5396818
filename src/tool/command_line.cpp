// Parsing of the command line.
#include <cstring>

#include "command_line.h"
#include "pin_text.h"

const char *const kUsageText =
    "Usage: \n\t./test preinit 53535353 ydr预初始化\n\t./test init 53535353 ydr初始化\n\t./test tlcp 53535353 "
    "tlcp组件导入\n\t./test random 随机数样本生成";

namespace {

struct CommandWord {
    const char *word;
    ToolCommand command;
    bool takesPin;
};

// Searched in order with an exact comparison; takesPin marks the words that need a second
// argument.
constexpr CommandWord kCommandWords[] = {
    {"init", ToolCommand::Init, true},  {"reset", ToolCommand::Reset, true}, {"preinit", ToolCommand::PreInit, true},
    {"self", ToolCommand::Self, false}, {"tlcp", ToolCommand::Tlcp, true},   {"random", ToolCommand::Random, false},
    {"help", ToolCommand::Help, false},
};

}  // namespace

// With no command word the exercise runs; an unknown word, or a PIN word without a usable PIN,
// leaves the default Invalid.
CommandLine parseCommandLine(int argc, const char *const *argv) {
    CommandLine line;
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        line.command = ToolCommand::Exercise;
        return line;
    }
    for (const CommandWord &candidate : kCommandWords) {
        if (std::strcmp(argv[1], candidate.word) != 0)
            continue;
        if (!candidate.takesPin) {
            line.command = candidate.command;
            return line;
        }
        // strnlen stops at PinText::kCapacity, so a very long argument is not scanned to its end;
        // anything longer than PinText::kMaxLength is rejected.
        if (argc < 3 || argv[2] == nullptr || strnlen(argv[2], PinText::kCapacity) > PinText::kMaxLength)
            return line;
        line.command = candidate.command;
        line.pinArgument = argv[2];
        return line;
    }
    return line;
}
