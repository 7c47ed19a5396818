#include "process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::optional<uint64_t> processStartTime(int pid) {
    if (pid <= 0)
        return std::nullopt;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text[n] = '\0';
    // The command name (field 2) is in parentheses and may hold anything:
    // the fields that follow start after its last ')'. The start time is
    // field 22, the 20th after the name.
    const char *field = std::strrchr(text, ')');
    if (field == nullptr)
        return std::nullopt;
    ++field;
    for (int i = 0; i < 19; ++i) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr)
            return std::nullopt;
    }
    char *end = nullptr;
    const unsigned long long value = std::strtoull(field + 1, &end, 10);
    if (end == field + 1)
        return std::nullopt;
    return value;
}
