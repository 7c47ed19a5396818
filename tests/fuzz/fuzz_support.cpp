#include "fuzz_support.h"

#include <unistd.h>

namespace fuzzsupport {

namespace {
FILE *realStderr = nullptr;
}  // namespace

FILE *diagnostics() { return realStderr != nullptr ? realStderr : stderr; }

void quietStandardStreams() {
    if (realStderr != nullptr)
        return;
    realStderr = fdopen(dup(STDERR_FILENO), "w");
    if (realStderr != nullptr)
        setvbuf(realStderr, nullptr, _IONBF, 0);
    // glibc's standard streams are plain variables; the descriptors stay.
    if (FILE *null = std::fopen("/dev/null", "w")) {
        stdout = null;
        stderr = null;
    }
}

}  // namespace fuzzsupport
