#include "zero_arguments.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Length of the complete type at the start of `signature`; 0 when there is
// none.
std::size_t completeTypeLength(const char *signature) {
    switch (signature[0]) {
    case '\0':
        return 0;
    case 'a': {
        const std::size_t element = completeTypeLength(signature + 1);
        return element == 0 ? 0 : element + 1;
    }
    case '(':
    case '{': {
        std::size_t at = 1;
        while (signature[at] != ')' && signature[at] != '}') {
            const std::size_t member = completeTypeLength(signature + at);
            if (member == 0)
                return 0;
            at += member;
        }
        return at + 1;
    }
    default:
        return 1;
    }
}

int appendOne(sd_bus_message *message, const std::string &type, uint32_t value) {
    switch (type[0]) {
    case 'a':
        // An empty array.
        if (int r = sd_bus_message_open_container(message, 'a', type.c_str() + 1); r < 0)
            return r;
        return sd_bus_message_close_container(message);
    case '(': {
        const std::string contents = type.substr(1, type.size() - 2);
        if (int r = sd_bus_message_open_container(message, 'r', contents.c_str()); r < 0)
            return r;
        for (std::size_t at = 0; at < contents.size();) {
            const std::size_t length = completeTypeLength(contents.c_str() + at);
            if (int r = appendOne(message, contents.substr(at, length), 0); r < 0)
                return r;
            at += length;
        }
        return sd_bus_message_close_container(message);
    }
    case 's':
    case 'g':
        return sd_bus_message_append_basic(message, type[0], "");
    case 'o':
        return sd_bus_message_append_basic(message, 'o', "/");
    case 'd': {
        const double zero = 0;
        return sd_bus_message_append_basic(message, 'd', &zero);
    }
    case 'y': {
        const uint8_t byte = static_cast<uint8_t>(value);
        return sd_bus_message_append_basic(message, 'y', &byte);
    }
    case 'n':
    case 'q': {
        const uint16_t word = static_cast<uint16_t>(value);
        return sd_bus_message_append_basic(message, type[0], &word);
    }
    case 'x':
    case 't': {
        const uint64_t wide = value;
        return sd_bus_message_append_basic(message, type[0], &wide);
    }
    case 'b':
    case 'i':
    case 'u':
        return sd_bus_message_append_basic(message, type[0], &value);
    default:
        return -EINVAL;
    }
}

}  // namespace

int appendZeroArguments(sd_bus_message *message, const char *signature, uint32_t sid) {
    bool first = true;
    for (std::size_t at = 0; signature[at] != '\0';) {
        const std::size_t length = completeTypeLength(signature + at);
        if (length == 0)
            return -EINVAL;
        const std::string type(signature + at, length);
        if (int r = appendOne(message, type, first ? sid : 0); r < 0)
            return r;
        first = false;
        at += length;
    }
    return 0;
}
