// Captures what the code under test writes to standard output and standard
// error (both the stdio streams and the file descriptors) while it lives.
#pragma once

#include <string>

class OutputCapture {
public:
    OutputCapture();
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
