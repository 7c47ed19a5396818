// Captures what the code under test writes to standard output and/or
// standard error (both the stdio streams and the file descriptors) while
// it lives.
#pragma once

#include <string>

namespace testsupport {

class OutputCapture {
public:
    enum Streams { kStdout = 1, kStderr = 2, kBoth = kStdout | kStderr };

    explicit OutputCapture(Streams streams = kBoth);
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Ends the capture and returns what standard output received.
    std::string stdoutText();
    // Ends the capture and returns what standard error received.
    std::string stderrText();

private:
    struct Stream {
        int fd = -1;
        int saved = -1;
        int file = -1;
        std::string text;
    };
    void stop();
    static void start(Stream &stream, int fd);
    static void finish(Stream &stream);

    Stream out_;
    Stream err_;
    bool running_ = false;
};

// Captures one stream only; take() ends the capture and returns its text.
template <OutputCapture::Streams Which>
class SingleStreamCapture {
public:
    SingleStreamCapture() : capture_(Which) {}
    std::string take() { return Which == OutputCapture::kStdout ? capture_.stdoutText() : capture_.stderrText(); }

private:
    OutputCapture capture_;
};

using StdoutCapture = SingleStreamCapture<OutputCapture::kStdout>;
using StderrCapture = SingleStreamCapture<OutputCapture::kStderr>;

}  // namespace testsupport
