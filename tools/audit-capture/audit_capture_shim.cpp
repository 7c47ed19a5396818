// Preloaded into the daemon by scripts/run-daemon.sh and the integration
// harness: stands in for libaudit's socket functions and appends every
// record the daemon writes to the file named by CORVANE_AUDIT_CAPTURE_FILE,
// one line per record:
//   type=<type> result=<result> <text>
// CORVANE_AUDIT_OPEN_ERRNO=<n> makes audit_open fail with errno n.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

__attribute__((visibility("default"))) int audit_open(void) {
    if (const char *fail = std::getenv("CORVANE_AUDIT_OPEN_ERRNO")) {
        errno = std::atoi(fail);
        return -1;
    }
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

__attribute__((visibility("default"))) void audit_close(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

__attribute__((visibility("default"))) int audit_log_user_message(int audit_fd, int type, const char *message,
                                                                  const char *, const char *, const char *,
                                                                  int result) {
    if (audit_fd < 0) {
        return -EBADF;
    }
    const char *path = std::getenv("CORVANE_AUDIT_CAPTURE_FILE");
    if (path == nullptr) {
        return 1;
    }
    std::string line = "type=" + std::to_string(type) + " result=" + std::to_string(result) + " " +
                       (message != nullptr ? message : "");
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    // One write per record keeps records whole when threads write at once.
    const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
    return written == static_cast<ssize_t>(line.size()) ? 1 : -EIO;
}

}  // extern "C"
