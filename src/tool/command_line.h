// The command line of ydr-init: ydr-init [command [administrator PIN]].
#pragma once

enum class ToolCommand {
    Exercise,  // no command: the full token exercise
    Init,
    Reset,
    PreInit,
    Self,
    Tlcp,
    Random,
    Help,
    Invalid,  // an unknown command, or a PIN argument missing or too long
};

struct CommandLine {
    ToolCommand command = ToolCommand::Invalid;
    // The administrator PIN argument of "init", "reset", "preinit" and
    // "tlcp" (at most 255 characters); null for the other commands.
    const char *pinArgument = nullptr;
};

// The command word is compared exactly; arguments after the ones the
// command takes are ignored.
CommandLine parseCommandLine(int argc, const char *const *argv);

// The usage text, without the line end that follows it when printed.
extern const char *const kUsageText;

// Exit statuses.
inline constexpr int kToolExitSuccess = 0;
// A token operation of the command failed.
inline constexpr int kToolExitFailure = 1;
// The command line was not understood; the token was not touched.
inline constexpr int kToolExitUsage = 2;
