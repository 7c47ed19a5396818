/*
 * Reads a process's resident memory, thread count and open descriptors from /proc, and reports how
 * the descriptor lists of two such snapshots differ. processUsage parses the status file and lists
 * the fd directory; descriptorChanges compares two results as sorted string sets.
 */
#include "process_usage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace stresstest {

ProcessUsage processUsage(pid_t pid) {
    ProcessUsage usage;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind(..., 0) == 0 is a prefix test. std::stol skips the spaces after the label and
        // stops at " kB". If status cannot be read, both fields stay -1.
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssKiB = std::stol(line.substr(6));
        else if (line.rfind("Threads:", 0) == 0)
            usage.threads = std::stol(line.substr(8));
    }
    std::vector<std::pair<int, std::string>> fds;
    std::error_code error;
    // With the error_code overload, an fd directory that cannot be opened yields no entries and an
    // empty list. A link that cannot be read gives an empty target.
    for (const auto &entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        fds.emplace_back(std::stoi(entry.path().filename().string()), target);
    }
    // Sorting the (number, target) pairs orders descriptors numerically, so 10 comes after 9.
    std::sort(fds.begin(), fds.end());
    for (const auto &[fd, target] : fds) {
        usage.descriptors.push_back(std::to_string(fd) + " -> " + target);
    }
    return usage;
}

std::string descriptorChanges(const ProcessUsage &before, const ProcessUsage &after) {
    std::vector<std::string> a = before.descriptors;
    std::vector<std::string> b = after.descriptors;
    // std::set_difference needs both ranges sorted the same way, so the "fd -> target" strings are
    // re-sorted in string order. Repeated entries are counted by multiplicity.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<std::string> added;
    std::vector<std::string> gone;
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::string text;
    for (const std::string &d : added) {
        text += "  new: " + d + "\n";
    }
    for (const std::string &d : gone) {
        text += "  gone: " + d + "\n";
    }
    return text;
}

}  // namespace stresstest
