/*
 * Replaces libaudit's open, close and user-message functions with recorders that share a single
 * mutex. The fakeaudit setters choose what audit_open and audit_log_user_message do, and the query
 * functions read back the counts and records. Every setting lasts until reset() restores the
 * defaults: open /dev/null, accept every write, and run no hook.
 */
#include "fake_audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace {
std::mutex mutex;
std::vector<fakeaudit::Record> captured;
int opens = 0;
int closes = 0;
// While this is nonzero, each audit_open sets errno to it and fails.
int openError = 0;
// Any negative value means open /dev/null; a non-negative value is returned as the descriptor.
int openAnswer = -1;
// While this is nonzero, every write returns it and nothing is recorded.
int writeResult = 0;
std::function<void(const std::string &)> recordHook;
}  // namespace

namespace fakeaudit {

void reset() {
    std::lock_guard guard(mutex);
    captured.clear();
    opens = 0;
    closes = 0;
    openError = 0;
    openAnswer = -1;
    writeResult = 0;
    recordHook = nullptr;
}

std::vector<Record> records() {
    std::lock_guard guard(mutex);
    return captured;
}

std::vector<std::string> texts() {
    std::vector<std::string> result;
    // records() copies the list under the lock, so this loop runs without holding it.
    for (const auto &record : records()) {
        result.push_back(record.text);
    }
    return result;
}

int openCalls() {
    std::lock_guard guard(mutex);
    return opens;
}

int closeCalls() {
    std::lock_guard guard(mutex);
    return closes;
}

void openAnswers(int fd) {
    std::lock_guard guard(mutex);
    openAnswer = fd;
}

void failOpenWith(int error) {
    std::lock_guard guard(mutex);
    openError = error;
}

void failWritesWith(int result) {
    std::lock_guard guard(mutex);
    writeResult = result;
}

void onRecord(std::function<void(const std::string &text)> hook) {
    std::lock_guard guard(mutex);
    recordHook = std::move(hook);
}

}  // namespace fakeaudit

// These definitions take the place of libaudit's in the test program.
extern "C" int audit_open(void) {
    std::lock_guard guard(mutex);
    ++opens;
    if (openError != 0) {
        // errno is set just before returning -1, so callers see this error instead of the one left
        // by the lock.
        errno = openError;
        return -1;
    }
    if (openAnswer >= 0) {
        return openAnswer;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

extern "C" void audit_close(int fd) {
    {
        std::lock_guard guard(mutex);
        ++closes;
    }
    // Never the standard streams, even when a faulty writer hands them over.
    if (fd > STDERR_FILENO) {
        ::close(fd);
    }
}

extern "C" int audit_log_user_message(int, int type, const char *message, const char *, const char *, const char *,
                                      int result) {
    // The hook is copied under the lock and run only after the lock is released. A hook that
    // writes records itself therefore does not deadlock on the non-recursive mutex.
    std::function<void(const std::string &)> hook;
    {
        std::lock_guard guard(mutex);
        if (writeResult != 0) {
            return writeResult;
        }
        captured.push_back({type, message, result});
        hook = recordHook;
    }
    if (hook) {
        hook(message);
    }
    // Any successful write answers 1.
    return 1;
}
