// The console PIN prompt, on a pseudo-terminal and on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "output_capture.h"
#include "pin_prompt.h"

namespace {

using testsupport::StdoutCapture;

// Standard input redirected to `fd` while it lives.
class StdinFrom {
public:
    // Keeps a duplicate of the current standard input in saved_ so the destructor can put it back,
    // then makes descriptor 0 refer to fd. Copying is deleted because two copies would each
    // restore and close saved_.
    explicit StdinFrom(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
    ~StdinFrom() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    StdinFrom(const StdinFrom &) = delete;
    StdinFrom &operator=(const StdinFrom &) = delete;

private:
    int saved_;
};

// Owns one descriptor and closes it when destroyed or reset; out() gives openpty the address of
// fd_ to fill in.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int *out() { return &fd_; }
    void reset() {
        // Setting fd_ to -1 afterwards makes a second reset, or the destructor after a reset,
        // close nothing.
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void writeAll(int fd, const std::string &text) {
    // ASSERT_EQ in a void helper returns only from writeAll, so the calling test keeps running
    // after a short or failed write.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Whatever can be read from `fd` within `waitMs`.
std::string readAvailable(int fd, int waitMs) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    // Only the first poll waits up to waitMs; once some bytes arrive, waitMs becomes 0 and later
    // rounds take only what is already buffered. The loop stops at end of input or on a read error
    // (n <= 0).
    while (poll(&p, 1, waitMs) == 1 && (p.revents & POLLIN) != 0) {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        waitMs = 0;
    }
    return text;
}

// Maps a null result to "<null>" so it stays distinct from an empty PIN: in the pipe table, input
// "" gives "<null>" and input "\n" gives "".
std::string text(const SecretText &pin) { return pin ? std::string(pin.get()) : std::string("<null>"); }

class PinPromptOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ends of a fresh pseudo-terminal. The checks that the slave starts with echo and
        // canonical mode on make the later comparison with before_ a real test of restoration.
        ASSERT_EQ(openpty(master_.out(), slave_.out(), nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave_.get(), &before_), 0);
        ASSERT_NE(before_.c_lflag & ECHO, 0u);
        ASSERT_NE(before_.c_lflag & ICANON, 0u);
    }

    // Runs the prompt with the terminal as standard input and types `typed`
    // once echo is off. Returns the result; *prompt gets standard output.
    SecretText typeAtPrompt(const std::string &typed, std::string *prompt) {
        StdinFrom stdinFrom(slave_.get());
        StdoutCapture capture;
        SecretText pin;
        // The read runs on its own thread because it blocks on the slave until the master side
        // writes.
        std::thread reader([&] { pin = readPinFromTerminal("用户", 1); });
        // Typing before echo is off would echo it: wait for the prompt to
        // switch the terminal over.
        termios now{};
        // Polls every 2 ms, for at most 10 seconds, until ECHO is cleared. On timeout the
        // expectation below fails, but the typing still happens so the join cannot hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            tcgetattr(slave_.get(), &now);
        } while ((now.c_lflag & ECHO) != 0 && std::chrono::steady_clock::now() < deadline);
        EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u) << "echo and canonical mode are off while reading";
        writeAll(master_.get(), typed);
        reader.join();
        *prompt = capture.take();
        return pin;
    }

    Fd master_;
    Fd slave_;
    termios before_{};
};

TEST_F(PinPromptOnTerminal, ReadsTheLineWithoutEchoAndRestoresTheTerminal) {
    std::string prompt;
    const SecretText pin = typeAtPrompt("123456\n", &prompt);
    EXPECT_EQ(text(pin), "123456");
    EXPECT_EQ(prompt, "请输入用户PIN：\n");
    // Anything the terminal echoed would be readable on the master side, so an empty read within
    // 50 ms means nothing was echoed.
    EXPECT_EQ(readAvailable(master_.get(), 50), "") << "nothing typed is echoed";
    termios after{};
    ASSERT_EQ(tcgetattr(slave_.get(), &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before_.c_cc[VTIME]);
}

TEST_F(PinPromptOnTerminal, ALongLineGivesItsFirstThirtyOneCharacters) {
    const std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\n";  // 40 characters
    std::string prompt;
    const SecretText pin = typeAtPrompt(typed, &prompt);
    // Of the 40 characters typed (39 plus the newline), the result must be exactly the first 31.
    EXPECT_EQ(text(pin), typed.substr(0, 31));
}

// Not a terminal: the line is read the same way, no settings touched.
TEST(PinPromptOnPipe, ReadsOneLineAndLeavesTheRest) {
    // firstPrompt 1 gives the "请输入" prompt and 0 gives "请再次输入". left is what stays in the pipe
    // after one call. For example, the 40-character line leaves "56789abcd\n" after 31 characters,
    // and a line of exactly 31 leaves its "\n", so the call consumes nothing past the 31st
    // character.
    const struct {
        const char *input;
        int firstPrompt;
        const char *pin;
        const char *left;
        const char *prompt;
    } cases[] = {
        {"abcdef\n", 1, "abcdef", "", "请输入管理员PIN：\n"},
        {"abcdef\nnext\n", 0, "abcdef", "next\n", "请再次输入管理员PIN：\n"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\n", 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "56789abcd\n",
         "请输入管理员PIN：\n"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234\n", 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "\n", "请输入管理员PIN：\n"},
        {"\n", 1, "", "", "请输入管理员PIN：\n"},
        {"abc", 1, "abc", "", "请输入管理员PIN：\n"},  // end of input ends the line
        {"", 1, "<null>", "", "请输入管理员PIN：\n"},  // end of input before any character
    };
    for (const auto &c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        Fd readEnd(ends[0]);
        Fd writeEnd(ends[1]);
        writeAll(writeEnd.get(), c.input);
        // Closing the write end lets the read see end of input instead of blocking, which the
        // cases without a newline need.
        writeEnd.reset();
        std::string prompt;
        SecretText pin;
        {
            // The inner scope restores standard input and ends the capture before the expectations
            // run.
            StdinFrom stdinFrom(readEnd.get());
            StdoutCapture capture;
            pin = readPinFromTerminal("管理员", c.firstPrompt);
            prompt = capture.take();
        }
        EXPECT_EQ(text(pin), c.pin) << c.input;
        // A wait of 0 is enough here: the data is already in the pipe and its write end is closed.
        EXPECT_EQ(readAvailable(readEnd.get(), 0), c.left) << c.input;
        EXPECT_EQ(prompt, c.prompt) << c.input;
    }
}

}  // namespace
