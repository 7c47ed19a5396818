/*
 * Turns the token layer's packed device list into a heap array of separately allocated names
 * closed by a null slot, and frees such arrays. An array from splitDeviceNames goes back through
 * freeStringArray with the count it reported.
 */
#include "device_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char **splitDeviceNames(const char *list, unsigned size, unsigned *count) {
    char **names = nullptr;
    unsigned used = 0;
    auto fail = [&]() -> char ** {
        freeStringArray(names, used);
        return nullptr;
    };
    unsigned offset = 0;
    // Names are taken while at least three bytes remain from offset. For "A\0BC\0\0" (size 6) it
    // takes "A" at offset 0 and "BC" at offset 2, then stops at offset 5, giving {"A", "BC", null}
    // and a count of 3.
    while (list != nullptr && static_cast<unsigned long>(offset) + 2 < size) {
        auto **grown = static_cast<char **>(std::realloc(names, (used + 1) * sizeof(char *)));
        if (grown == nullptr) {
            return fail();
        }
        names = grown;
        const std::size_t length = strnlen(list + offset, size - offset);
        names[used] = static_cast<char *>(std::calloc(length + 1, 1));
        if (names[used] == nullptr) {
            return fail();
        }
        std::memcpy(names[used], list + offset, length);
        ++used;
        std::printf("Device name: %s, size: %u\n", names[used - 1], used);
        offset += static_cast<unsigned>(length) + 1;
    }
    auto **grown = static_cast<char **>(std::realloc(names, (used + 1) * sizeof(char *)));
    if (grown == nullptr) {
        return fail();
    }
    names = grown;
    names[used] = nullptr;
    *count = used + 1;
    return names;
}

void freeStringArray(char **array, unsigned count) {
    if (array == nullptr) {
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        std::free(array[i]);
    }
    std::free(array);
}
