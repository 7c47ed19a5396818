#include "pin_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Echo and canonical mode off while it lives, when `fd` is a terminal.
class QuietTerminal {
public:
    explicit QuietTerminal(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0)
            return;  // not a terminal: nothing to change
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        // Without canonical mode, a read waits for at least one byte.
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        changed_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
    ~QuietTerminal() {
        if (changed_)
            tcsetattr(fd_, TCSANOW, &saved_);
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

private:
    int fd_;
    termios saved_{};
    bool changed_ = false;
};

}  // namespace

SecretText readPinFromTerminal(const char *label, int firstPrompt) {
    SecretText pin = makeSecretText(kPromptPinMaxLength + 1);
    if (!pin)
        return pin;
    std::printf(firstPrompt != 0 ? "请输入%sPIN：" : "请再次输入%sPIN：", label != nullptr ? label : "");
    std::fflush(stdout);

    std::size_t length = 0;
    bool failed = false;
    {
        QuietTerminal quiet(STDIN_FILENO);
        // One byte at a time, straight into the result: the rest of a long
        // line stays unread, and no stdio buffer keeps a copy of the PIN.
        while (length < kPromptPinMaxLength) {
            const ssize_t n = read(STDIN_FILENO, &pin[length], 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed = true;
                break;
            }
            if (n == 0) {
                failed = length == 0;  // end of input before any character
                break;
            }
            if (pin[length++] == '\n')
                break;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (failed)
        return nullptr;  // the buffer is wiped as it is freed
    if (length > 0 && pin[length - 1] == '\n')
        pin[length - 1] = '\0';
    return pin;
}
