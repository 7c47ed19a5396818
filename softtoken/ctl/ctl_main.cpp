// es3000gm-ctl: creates, inserts, removes and inspects software tokens,
// and sets the fault injection and test settings of a state directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "control.h"
#include "device_registry.h"
#include "fs_util.h"
#include "skf_functions.h"
#include "state_paths.h"
#include "token_state.h"
#include "token_summary.h"

using namespace softtoken;

namespace {

// Printed on standard error for a wrong invocation and on standard output for --help.
const char kUsage[] =
    "usage: es3000gm-ctl [--state-dir DIR] COMMAND [ARGS]\n"
    "  create [NAME] [--admin-pin P] [--user-pin P] [--max-retries N]\n"
    "  insert NAME | remove NAME | delete NAME | show NAME | list\n"
    "  fault FUNCTION RESULT [--count N] [--skip N] [--zero-length] | fault clear\n"
    "  random HEX [--count N]\n"
    "  sm1 recorded|sm4\n"
    "The state directory is DIR, else $ES3000GM_STATE_DIR, else /var/lib/es3000gm.\n";

// Exit status 1 marks a failed operation, kept apart from status 2 for wrong usage.
int fail(const std::string &message) {
    std::fprintf(stderr, "es3000gm-ctl: %s\n", message.c_str());
    return 1;
}

// A state directory that exists must be one this process may use: not a
// link, owned by this process's user, and private (made so).
bool stateDirUsable(const std::string &dir, std::string *error) {
    struct stat st {};
    // A state directory that does not exist yet is allowed, so commands that create it can run.
    // Any other result goes on to the full check.
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    // Opening with create false and an error string checks for a link, the owner and the mode, and
    // may tighten the mode. The reason goes into *error instead of being printed.
    return openStateDir(dir, false, error).valid();
}

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Accepts a decimal number, or a hex number after 0x, up to max. For example, "0x1F" gives 31, and
// "0x" alone is read as decimal and fails at the x.
bool parseNumber(const std::string &text, unsigned long long max, uint32_t *value) {
    if (text.empty())
        return false;
    int base = 10;
    std::string digits = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    // Signs are refused explicitly because strtoull would accept "-1" and wrap it to a huge value.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    // errno catches values beyond unsigned long long, and *end catches any trailing characters.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Splits ARGS into positional words and "--option value" pairs; flags are
// options without a value.
struct Args {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;
};

// A word that does not start with "--" is positional. A value option always takes the next
// argument, even one that starts with "--". An unknown option, or a value option with nothing
// after it, fails, and callers turn that into the usage message.
bool splitArgs(const std::vector<std::string> &in, const std::vector<std::string> &valueOptions,
               const std::vector<std::string> &flagOptions, Args *out) {
    for (size_t i = 0; i < in.size(); ++i) {
        const std::string &a = in[i];
        if (a.rfind("--", 0) != 0) {
            out->words.push_back(a);
            continue;
        }
        bool known = false;
        for (const auto &o : valueOptions) {
            if (a == o) {
                if (i + 1 >= in.size())
                    return false;
                out->options.emplace_back(a, in[++i]);
                known = true;
            }
        }
        for (const auto &f : flagOptions) {
            if (a == f) {
                out->flags.push_back(a);
                known = true;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

// The search runs from the end, so the last repetition of an option wins.
const std::string *option(const Args &args, const std::string &name) {
    for (auto it = args.options.rbegin(); it != args.options.rend(); ++it)
        if (it->first == name)
            return &it->second;
    return nullptr;
}

bool hasFlag(const Args &args, const std::string &name) {
    for (const auto &f : args.flags)
        if (f == name)
            return true;
    return false;
}

// Defaults come from the token headers. --max-retries is capped at 255 here and checked again by
// createToken against the token's own limit.
int cmdCreate(const std::string &dir, const std::vector<std::string> &rest) {
    Args args;
    if (!splitArgs(rest, {"--admin-pin", "--user-pin", "--max-retries"}, {}, &args) || args.words.size() > 1)
        return usage();
    std::string name = args.words.empty() ? kDefaultDeviceName : args.words[0];
    std::string adminPin = kFactoryAdminPin;
    std::string userPin = kFactoryUserPin;
    uint32_t retries = kDefaultMaxRetries;
    if (auto *p = option(args, "--admin-pin"))
        adminPin = *p;
    if (auto *p = option(args, "--user-pin"))
        userPin = *p;
    if (auto *p = option(args, "--max-retries"); p && !parseNumber(*p, 255, &retries))
        return fail("bad retry limit: " + *p);
    std::string error = createToken(dir, name, adminPin, userPin, retries);
    return error.empty() ? 0 : fail(error);
}

// Any command other than insert and remove is handled as delete; main passes only these three
// commands here.
int cmdNamed(const std::string &dir, const std::string &command, const std::vector<std::string> &rest) {
    if (rest.size() != 1)
        return usage();
    const std::string &name = rest[0];
    std::string error;
    if (command == "insert")
        error = insertToken(dir, name);
    else if (command == "remove")
        error = removeToken(dir, name);
    else
        error = deleteToken(dir, name);
    return error.empty() ? 0 : fail(error);
}

int cmdList(const std::string &dir, const std::vector<std::string> &rest) {
    if (!rest.empty())
        return usage();
    for (const auto &name : listTokens(dir)) {
        // tokenPresent requires an identity output, although only yes or no is printed.
        FileId presence;
        std::printf("%s\t%s\n", name.c_str(), tokenPresent(dir, name, &presence) ? "inserted" : "removed");
    }
    return 0;
}

int cmdShow(const std::string &dir, const std::vector<std::string> &rest) {
    if (rest.size() != 1)
        return usage();
    const std::string &name = rest[0];
    // Checking existence first gives a missing token a clearer message than a failed read would.
    if (!tokenExists(dir, name))
        return fail("no token \"" + name + "\"");
    TokenPaths paths(dir, name);
    UniqueFd fd = openForReading(paths.stateFile());
    std::vector<uint8_t> bytes;
    TokenState state;
    // The state file is read with a size bound and parsed before anything is printed.
    if (!fd.valid() || !readAll(fd.get(), &bytes, kMaxStateFileSize) || !parseTokenState(bytes, &state))
        return fail("cannot read the state of \"" + name + "\"");
    FileId presence;
    std::fputs(summarizeToken(state, tokenPresent(dir, name, &presence)).c_str(), stdout);
    return 0;
}

int cmdFault(const std::string &dir, const std::vector<std::string> &rest) {
    // "clear" is recognised only as the sole argument. It removes every fault and leaves the
    // random and sm1 settings alone.
    if (rest.size() == 1 && rest[0] == "clear") {
        bool ok = editControl(dir, [](ControlSettings &s) {
            s.faults.clear();
            return true;
        });
        return ok ? 0 : fail("cannot write the settings in " + dir);
    }
    Args args;
    // Exactly two positional words are required, FUNCTION and RESULT; options may appear in any
    // position.
    if (!splitArgs(rest, {"--count", "--skip"}, {"--zero-length"}, &args) || args.words.size() != 2)
        return usage();
    const std::string &function = args.words[0];
    if (!isSkfFunctionName(function))
        return fail("unknown SKF function: " + function);
    InjectedFault fault;
    // Without --count one call is answered. A count of zero is refused because the control file
    // cannot hold one.
    fault.count = 1;
    fault.zeroLength = hasFlag(args, "--zero-length");
    if (!parseNumber(args.words[1], 0xFFFFFFFFull, &fault.result))
        return fail("bad result: " + args.words[1]);
    if (auto *p = option(args, "--count"); p && (!parseNumber(*p, 0xFFFFFFFFull, &fault.count) || fault.count == 0))
        return fail("bad count: " + *p);
    // The first --skip calls run normally; the fault answers those after.
    if (auto *p = option(args, "--skip"); p && !parseNumber(*p, 0xFFFFFFFFull, &fault.skip))
        return fail("bad skip: " + *p);
    bool ok = editControl(dir, [&](ControlSettings &s) {
        // Replaces any fault already set for this function, including its remaining skips.
        s.faults[function] = fault;
        return true;
    });
    return ok ? 0 : fail("cannot write the settings in " + dir);
}

int cmdRandom(const std::string &dir, const std::vector<std::string> &rest) {
    Args args;
    if (!splitArgs(rest, {"--count"}, {}, &args) || args.words.size() != 1)
        return usage();
    std::string pattern;
    // An empty pattern is refused, since in the control file an empty pattern means no override.
    if (args.words[0].empty() || !hexDecode(args.words[0], &pattern))
        return fail("bad hex pattern: " + args.words[0]);
    uint32_t count = 1;
    if (auto *p = option(args, "--count"); p && (!parseNumber(*p, 0xFFFFFFFFull, &count) || count == 0))
        return fail("bad count: " + *p);
    // Replaces the previous pattern and count.
    bool ok = editControl(dir, [&](ControlSettings &s) {
        s.random.pattern.assign(pattern.begin(), pattern.end());
        s.random.count = count;
        return true;
    });
    return ok ? 0 : fail("cannot write the settings in " + dir);
}

int cmdSm1(const std::string &dir, const std::vector<std::string> &rest) {
    if (rest.size() != 1 || (rest[0] != "recorded" && rest[0] != "sm4"))
        return usage();
    Sm1Mode mode = rest[0] == "sm4" ? Sm1Mode::sm4 : Sm1Mode::recorded;
    bool ok = editControl(dir, [&](ControlSettings &s) {
        s.sm1 = mode;
        return true;
    });
    return ok ? 0 : fail("cannot write the settings in " + dir);
}

}  // namespace

// Exits with 0 on success, 1 when an operation fails and 2 on wrong usage.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Used unless --state-dir is given.
    std::string dir = currentStateDir();
    // --state-dir may come before the command.
    while (!args.empty() && args[0] == "--state-dir") {
        // When --state-dir is repeated, the last one wins; a missing or empty value is a usage
        // error.
        if (args.size() < 2 || args[1].empty())
            return usage();
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    // Asked for: the usage is the answer, on standard output.
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string command = args[0];
    // The directory is checked once, before any command runs, so a refused directory stops even
    // list and show.
    if (std::string error; !stateDirUsable(dir, &error))
        return fail(error);
    std::vector<std::string> rest(args.begin() + 1, args.end());

    if (command == "create")
        return cmdCreate(dir, rest);
    if (command == "insert" || command == "remove" || command == "delete")
        return cmdNamed(dir, command, rest);
    if (command == "list")
        return cmdList(dir, rest);
    if (command == "show")
        return cmdShow(dir, rest);
    if (command == "fault")
        return cmdFault(dir, rest);
    if (command == "random")
        return cmdRandom(dir, rest);
    if (command == "sm1")
        return cmdSm1(dir, rest);
    // The command name is reported before the usage text.
    std::fprintf(stderr, "es3000gm-ctl: unknown command \"%s\"\n", command.c_str());
    return usage();
}
