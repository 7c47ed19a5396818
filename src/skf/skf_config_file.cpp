// Reading a configuration or certificate file whole: regular files only,
// of bounded size, opened so that nothing at the path can block the reader.
#include "skf/skf_config_file.h"

#include <cstdio>

#include "fileio/bounded_file.h"

std::optional<std::string> readWholeFile(const char *path) {
    if (path == nullptr)
        return std::nullopt;
    BoundedFile file(path, kMaxWholeFileBytes, FileLinks::Refuse);
    std::string contents;
    if (file.readAll(&contents))
        return contents;
    switch (file.refusal()) {
    case FileRefusal::SymbolicLink:
        std::fprintf(stderr, "ERR: %s is a symbolic link, not read\n", path);
        break;
    case FileRefusal::NotRegular:
        std::fprintf(stderr, "ERR: %s is not a regular file, not read\n", path);
        break;
    case FileRefusal::TooLarge:
        std::fprintf(stderr, "ERR: %s has %llu bytes, more than the %zu a token file may hold\n", path,
                     static_cast<unsigned long long>(file.size()), kMaxWholeFileBytes);
        break;
    case FileRefusal::ReadFailed:
        std::fprintf(stderr, "ERR: %s cannot be read\n", path);
        break;
    case FileRefusal::None:
    case FileRefusal::Missing:
    case FileRefusal::CannotOpen:
        // The caller's own line names the missing file.
        break;
    }
    return std::nullopt;
}
