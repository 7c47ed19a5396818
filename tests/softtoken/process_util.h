// Starting the helper processes of the token's tests.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tokentest {

// Starts program with args; its standard output goes to *out when given
// (then the call waits for it to end and returns its exit status).
int runProcess(const std::string &program, const std::vector<std::string> &args, std::string *out = nullptr);
// Starts program with args in the background; returns its pid.
pid_t startProcess(const std::string &program, const std::vector<std::string> &args);
// Waits for a process; returns its raw wait status.
int waitProcess(pid_t pid);

}  // namespace tokentest
