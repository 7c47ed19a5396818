/*
 * Redirects the standard output and/or standard error descriptors into anonymous temporary files
 * while the object lives, then restores them and reads back what was written. The constructor
 * flushes stdio and calls start for each chosen stream. stop runs from the destructor or from
 * either text getter, but only once; it flushes again and passes both streams to finish, which
 * restores the saved descriptor and reads the file into text.
 */
#include "output_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

[[noreturn]] void fail(const char *what) {
    std::perror(what);
    std::abort();
}

}  // namespace

OutputCapture::OutputCapture(Streams streams) {
    // Flushing first keeps stdio output buffered before the capture from landing in the file.
    std::fflush(stdout);
    std::fflush(stderr);
    if ((streams & kStdout) != 0)
        start(out_, STDOUT_FILENO);
    if ((streams & kStderr) != 0)
        start(err_, STDERR_FILENO);
    running_ = true;
}

OutputCapture::~OutputCapture() { stop(); }

std::string OutputCapture::stdoutText() {
    stop();
    return out_.text;
}

std::string OutputCapture::stderrText() {
    stop();
    return err_.text;
}

void OutputCapture::start(Stream &stream, int fd) {
    std::FILE *file = std::tmpfile();
    if (file == nullptr)
        fail("tmpfile");
    stream.fd = fd;
    stream.file = ::dup(::fileno(file));
    std::fclose(file);  // the duplicate keeps the anonymous file open
    // The original descriptor is saved before dup2 redirects it, so finish can put it back.
    stream.saved = ::dup(fd);
    if (stream.file < 0 || stream.saved < 0 || ::dup2(stream.file, fd) < 0)
        fail("dup");
}

void OutputCapture::finish(Stream &stream) {
    if (stream.fd < 0)
        return;  // this stream was not captured
    if (::dup2(stream.saved, stream.fd) < 0)
        fail("dup2");
    ::close(stream.saved);
    ::lseek(stream.file, 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stream.file, buffer, sizeof buffer);
        if (got <= 0)
            break;
        stream.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(stream.file);
}

void OutputCapture::stop() {
    if (!running_)
        return;
    // Clearing the flag first lets a second getter call return the text already gathered instead
    // of finishing again.
    running_ = false;
    std::fflush(stdout);
    std::fflush(stderr);
    finish(out_);
    finish(err_);
}

}  // namespace testsupport
