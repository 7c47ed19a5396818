// Opening files that others may have put in place (configuration files,
// integrity references, the running executable) so that nothing at the path
// can hold the reader: the open never waits (a FIFO with no writer, a
// device), only regular files are read, and never more than a bound.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Why a file is not read.
enum class FileRefusal {
    None,
    // Nothing at the path (or a folder on the way is missing).
    Missing,
    // A symbolic link, where links are refused.
    SymbolicLink,
    // A FIFO, a device, a folder or a socket.
    NotRegular,
    // More bytes than the bound.
    TooLarge,
    // The open or fstat failed otherwise (error() tells).
    CannotOpen,
    // A read failed (error() tells).
    ReadFailed,
};

enum class FileLinks { Refuse, Follow };

// An open regular file of at most maxBytes bytes, or why it is not one.
// The descriptor is closed with the object.
class BoundedFile {
public:
    BoundedFile(const char *path, std::size_t maxBytes, FileLinks links);
    ~BoundedFile();
    BoundedFile(const BoundedFile &) = delete;
    BoundedFile &operator=(const BoundedFile &) = delete;

    FileRefusal refusal() const { return refusal_; }
    bool isOpen() const { return refusal_ == FileRefusal::None; }
    // The errno of a CannotOpen or ReadFailed refusal.
    int error() const { return error_; }
    // The size the file had when it was opened; for a TooLarge refusal the
    // size that went past the bound.
    std::uint64_t size() const { return size_; }
    std::size_t maxBytes() const { return maxBytes_; }

    // Reads the next bytes: the count read, 0 at the end, -1 when the file
    // is refused, a read fails, or the file has grown past the bound since
    // it was opened (refusal() then says which). Retries after a signal.
    ssize_t read(void *buffer, std::size_t length);

    // Reads the rest of the file into *contents (replacing what it held).
    // False when the file is refused or a read fails.
    bool readAll(std::string *contents);

    // What is wrong, as the end of a sentence that starts with the file's
    // name: "is not a regular file", "has 70 bytes, more than the 65
    // allowed", "cannot be opened: Permission denied". Empty when open.
    std::string describeRefusal() const;

private:
    void refuse(FileRefusal refusal, int error);

    int fd_ = -1;
    FileRefusal refusal_ = FileRefusal::None;
    int error_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t consumed_ = 0;
    std::size_t maxBytes_;
};
