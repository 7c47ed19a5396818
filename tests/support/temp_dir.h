// A private temporary directory for one test, removed with its contents.
#pragma once

#include <string>

namespace testsupport {

// RAII: creates a fresh directory under $TMPDIR (or /tmp) named
// "<prefix>-XXXXXX" and removes it recursively on destruction. Throws
// std::runtime_error when the directory cannot be created.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // The path of an entry below the directory (not created).
    std::string file(const std::string &relative) const { return path_ + "/" + relative; }
    // Writes a file below the directory, creating its parent directories,
    // and returns its path.
    std::string write(const std::string &relative, const std::string &contents) const;
    // Reads a whole file ("" when it cannot be read).
    static std::string read(const std::string &path);

private:
    std::string path_;
};

}  // namespace testsupport
