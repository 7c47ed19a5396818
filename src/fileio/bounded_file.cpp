/*
 * Opens a path for reading without ever waiting on it. It takes only regular files within a byte
 * bound, and otherwise records in refusal_ why the file is not read. The constructor opens, runs
 * fstat and checks the size. refuse() closes the descriptor and sets the refusal, so isOpen()
 * turns false and every later read or readAll returns failure. read caps each request at one byte
 * past what the bound still allows, so growth after the fstat becomes a TooLarge refusal. readAll
 * sizes its buffer from the fstat size and reads through read.
 */
#include "fileio/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

BoundedFile::BoundedFile(const char *path, std::size_t maxBytes, FileLinks links) : maxBytes_(maxBytes) {
    // A null path is reported as Missing with ENOENT, and no open is tried.
    if (path == nullptr) {
        refuse(FileRefusal::Missing, ENOENT);
        return;
    }
    // O_NONBLOCK: opening a FIFO without a writer, or a device, returns at
    // once; whatever it is, the fstat below refuses it before any read.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == FileLinks::Refuse ? O_NOFOLLOW : 0);
    fd_ = ::open(path, flags);
    if (fd_ < 0) {
        const int error = errno;
        // ENOTDIR means a component on the way is not a folder, which is reported as Missing too.
        if (error == ENOENT || error == ENOTDIR) {
            refuse(FileRefusal::Missing, error);
        } else if (error == ELOOP && links == FileLinks::Refuse) {
            refuse(FileRefusal::SymbolicLink, error);
        } else {
            refuse(FileRefusal::CannotOpen, error);
        }
        return;
    }
    struct stat status {};
    // The descriptor is checked rather than the path, so the object checked is the one that was
    // opened.
    if (::fstat(fd_, &status) != 0) {
        refuse(FileRefusal::CannotOpen, errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        refuse(FileRefusal::NotRegular, 0);
        return;
    }
    // st_size is signed; a negative value is taken as 0.
    size_ = status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    // A file of exactly the bound is accepted: with maxBytes 65, 65 bytes stay open and 66 are
    // refused.
    if (size_ > maxBytes_) {
        refuse(FileRefusal::TooLarge, 0);
    }
}

BoundedFile::~BoundedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Nothing sets refusal_ back to None, so a refused object stays refused. Clearing fd_ keeps the
// destructor from closing the descriptor twice.
void BoundedFile::refuse(FileRefusal refusal, int error) {
    refusal_ = refusal;
    error_ = error;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

ssize_t BoundedFile::read(void *buffer, std::size_t length) {
    if (!isOpen()) {
        return -1;
    }
    // One byte past the bound is asked for, so that growth is noticed.
    const std::uint64_t left = maxBytes_ - consumed_;
    if (left < length) {
        length = static_cast<std::size_t>(left) + 1;
    }
    ssize_t got = 0;
    do {
        got = ::read(fd_, buffer, length);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        refuse(FileRefusal::ReadFailed, errno);
        return -1;
    }
    // With 6 bytes got in that example, consumed_ reaches 66, which is over 65, so the file is
    // refused.
    consumed_ += static_cast<std::uint64_t>(got);
    if (consumed_ > maxBytes_) {
        // The message then names the bytes seen so far (bound plus at least one), not the whole
        // file's size.
        size_ = consumed_;
        refuse(FileRefusal::TooLarge, 0);
        return -1;
    }
    return got;
}

bool BoundedFile::readAll(std::string *contents) {
    if (!isOpen()) {
        return false;
    }
    // The size fstat gave, plus one byte to see the end (or growth).
    const std::uint64_t expected = (size_ > consumed_ ? size_ - consumed_ : 0) + 1;
    try {
        contents->assign(static_cast<std::size_t>(expected), '\0');
    } catch (const std::bad_alloc &) {
        refuse(FileRefusal::ReadFailed, ENOMEM);
        return false;
    }
    std::size_t done = 0;
    for (;;) {
        if (done == contents->size()) {
            // Grown since the fstat: read on in steps, within the bound.
            try {
                // Growth is still capped by read, so it ends in a TooLarge refusal at bound plus
                // one bytes.
                contents->resize(done + 4096);
            } catch (const std::bad_alloc &) {
                refuse(FileRefusal::ReadFailed, ENOMEM);
                return false;
            }
        }
        const ssize_t got = read(contents->data() + done, contents->size() - done);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // Drops the unused spare bytes.
    contents->resize(done);
    return true;
}

std::string BoundedFile::describeRefusal() const {
    switch (refusal_) {
    case FileRefusal::None:
        return "";
    case FileRefusal::Missing:
        return "does not exist";
    case FileRefusal::SymbolicLink:
        return "is a symbolic link";
    case FileRefusal::NotRegular:
        return "is not a regular file";
    case FileRefusal::TooLarge:
        return "has " + std::to_string(size_) + " bytes, more than the " + std::to_string(maxBytes_) + " allowed";
    case FileRefusal::CannotOpen:
        return std::string("cannot be opened: ") + std::strerror(error_);
    case FileRefusal::ReadFailed:
        return std::string("cannot be read: ") + std::strerror(error_);
    }
    // Reached only for a value outside the listed cases.
    return "";
}
