/*
 * Reads the confinement settings of a systemd unit's [Service] section and turns them into a
 * setpriv prefix for the daemon's command. It also reads back what the kernel reports for a
 * running process, so a test can compare the two. Unit text passes through logicalLines, trimming
 * and a match on the key. Capability names keep the unit's spelling until setprivCommand lowers
 * them. processPrivileges shares only trimmed, parseMode and hexField with the parser.
 */
#include "unit_confinement.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace bustest {

namespace {

constexpr const char *kSetpriv = "/usr/bin/setpriv";

// Trims spaces, tabs and CR at both ends, the CR for files with CRLF endings; a blank line becomes
// empty.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// tolower gets an unsigned char, so bytes above 127 never reach it as negative values.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The unit's logical lines: a line ending in a backslash goes on in the next.
std::vector<std::string> logicalLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string pending;
    // Example: "CAP_A \" followed by "CAP_B" gives "CAP_A  CAP_B", where the extra space only
    // separates words. A backslash on the last line still keeps its text.
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line + ' ';
            continue;
        }
        lines.push_back(pending + line);
        pending.clear();
    }
    if (!pending.empty())
        lines.push_back(pending);
    return lines;
}

// Matched without regard to case; anything else, an empty value included, returns false and leaves
// *out as it was.
bool parseBoolean(const std::string &value, bool *out) {
    const std::string v = lowered(value);
    for (const char *yes : {"1", "yes", "y", "true", "t", "on"}) {
        if (v == yes) {
            *out = true;
            return true;
        }
    }
    for (const char *no : {"0", "no", "n", "false", "f", "off"}) {
        if (v == no) {
            *out = false;
            return true;
        }
    }
    return false;
}

// Repeated assignments add up, and an empty one clears the list and unbounds the set. A name
// already listed in any case is skipped, so "CAP_CHOWN" then "cap_chown" keeps one entry with the
// first spelling.
bool addCapabilities(const std::string &value, UnitConfinement *out, std::string *error) {
    if (value.empty()) {
        out->boundsCapabilities = false;
        out->capabilities.clear();
        return true;
    }
    if (value[0] == '~') {
        *error = "CapabilityBoundingSet=~...: inverted lists are not read here";
        return false;
    }
    out->boundsCapabilities = true;
    std::istringstream names(value);
    for (std::string name; names >> name;) {
        const auto known = std::find_if(out->capabilities.begin(), out->capabilities.end(),
                                        [&](const std::string &c) { return lowered(c) == lowered(name); });
        if (known == out->capabilities.end())
            out->capabilities.push_back(name);
    }
    return true;
}

// An octal mode as systemd takes it: 1 to 4 octal digits, at most 07777.
bool parseMode(const std::string &value, mode_t *out) {
    // Example: "0077" gives 077, decimal 63; "00777" is too long and "8" is not octal. These
    // checks mean stoul cannot throw.
    if (value.empty() || value.size() > 4 || value.find_first_not_of("01234567") != std::string::npos)
        return false;
    *out = static_cast<mode_t>(std::stoul(value, nullptr, 8));
    return true;
}

// An unparsable value gives 0 instead of an exception.
unsigned long long hexField(const std::string &value) {
    try {
        return std::stoull(value, nullptr, 16);
    } catch (...) {
        return 0;
    }
}

}  // namespace

// *out is reset first, so on failure it holds what the earlier lines set. Comments, lines outside
// [Service] and lines without '=' are skipped; a later NoNewPrivileges or UMask replaces an
// earlier one.
bool parseUnitConfinement(const std::string &unitText, UnitConfinement *out, std::string *error) {
    *out = UnitConfinement{};
    std::string section;
    for (const std::string &raw : logicalLines(unitText)) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const auto eq = line.find('=');
        if (section != "Service" || eq == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "CapabilityBoundingSet" && !addCapabilities(value, out, error))
            return false;
        if (key == "NoNewPrivileges" && !parseBoolean(value, &out->noNewPrivileges)) {
            *error = "NoNewPrivileges=" + value + ": not a boolean";
            return false;
        }
        if (key == "UMask") {
            mode_t mask = 0;
            if (!parseMode(value, &mask)) {
                *error = "UMask=" + value + ": not an octal mode";
                return false;
            }
            out->umask = mask;
        }
    }
    return true;
}

bool readUnitConfinement(const std::string &unitPath, UnitConfinement *out, std::string *error) {
    std::ifstream in(unitPath);
    if (!in) {
        *error = "cannot read " + unitPath;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseUnitConfinement(text.str(), out, error);
}

// Example: capabilities {"CAP_NET_BIND_SERVICE"} and NoNewPrivileges=yes give /usr/bin/setpriv
// --bounding-set=-all,+net_bind_service --no-new-privs --, and the program follows it.
std::vector<std::string> setprivCommand(const UnitConfinement &confinement) {
    if (!confinement.boundsCapabilities && !confinement.noNewPrivileges)
        return {};
    std::vector<std::string> command{kSetpriv};
    if (confinement.boundsCapabilities) {
        // setpriv names a capability as capabilities(7) does, without "cap_".
        std::string set = "--bounding-set=-all";
        for (const std::string &name : confinement.capabilities) {
            const std::string lower = lowered(name);
            set += ",+" + (lower.rfind("cap_", 0) == 0 ? lower.substr(4) : lower);
        }
        command.push_back(set);
    }
    if (confinement.noNewPrivileges)
        command.push_back("--no-new-privs");
    command.push_back("--");
    return command;
}

std::string shippedUnitPath() { return CORVANE_UNIT_TEMPLATE; }

// read is true only when all four fields were found; a process that is gone leaves the file
// unreadable and every field at its default. Umask counts only when it parses as octal.
ProcessPrivileges processPrivileges(pid_t pid) {
    ProcessPrivileges privileges;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    int fields = 0;
    mode_t mask = 0;
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const std::string value = trimmed(line.substr(colon + 1));
        if (key == "CapBnd") {
            privileges.boundingSet = hexField(value);
            ++fields;
        } else if (key == "CapEff") {
            privileges.effective = hexField(value);
            ++fields;
        } else if (key == "NoNewPrivs") {
            privileges.noNewPrivileges = value == "1";
            ++fields;
        } else if (key == "Umask" && parseMode(value, &mask)) {
            privileges.umask = mask;
            ++fields;
        }
    }
    privileges.read = fields == 4;
    return privileges;
}

}  // namespace bustest
