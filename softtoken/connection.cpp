/*
 * A Connection is tied to one insertion of a token, identified by the file ID its presence file
 * had when opened. checkPresent compares the current ID with that one, so a removed or reinserted
 * token reads as removed. The descriptor held open on the presence file carries the device lock
 * through flock, which is shared with other processes. PIN login flags are atomics per PIN kind,
 * and lockMutex_ orders lock and unlock calls on one connection.
 */
#include "connection.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>

#include "device_registry.h"

namespace softtoken {

std::shared_ptr<Connection> Connection::open(const std::string &stateDir, const std::string &name, ULONG *rv) {
    FileId presence;
    if (!tokenPresent(stateDir, name, &presence)) {
        *rv = SAR_DEVICE_REMOVED;
        return nullptr;
    }
    TokenPaths paths(stateDir, name);
    // The opened descriptor's ID is compared with the one just checked, so a token replaced
    // between the check and the open is reported as SAR_DEVICE_REMOVED.
    UniqueFd fd = openInState(paths.presenceFile(), O_RDONLY);
    FileId opened;
    if (!fd.valid() || !fileIdOfFd(fd.get(), &opened) || !(opened == presence)) {
        *rv = SAR_DEVICE_REMOVED;
        return nullptr;
    }
    *rv = SAR_OK;
    return std::make_shared<Connection>(paths, presence, std::move(fd));
}

Connection::Connection(TokenPaths paths, FileId presence, UniqueFd presenceFd)
    : HandleObject(kKind, nullptr, 0),
      paths_(std::move(paths)),
      presence_(presence),
      presenceFd_(std::move(presenceFd)),
      store_(TokenStore::forToken(paths_)),
      control_(ControlMonitor::forDir(paths_.stateDir)) {}

Connection::~Connection() = default;

ULONG Connection::checkPresent() const {
    FileId now;
    if (!currentFileId(paths_.presenceFile(), &now) || !(now == presence_))
        return SAR_DEVICE_REMOVED;
    return SAR_OK;
}

bool Connection::hasRight(ULONG rights) const {
    // SECURE_ANYONE_ACCOUNT must match exactly. Otherwise any requested right bit whose PIN was
    // verified on this connection is enough.
    if (rights == SECURE_ANYONE_ACCOUNT)
        return true;
    if ((rights & SECURE_ADM_ACCOUNT) && loggedIn(kAdminPin))
        return true;
    if ((rights & SECURE_USER_ACCOUNT) && loggedIn(kUserPin))
        return true;
    return false;
}

ULONG Connection::lockDevice(ULONG timeoutMs) {
    std::lock_guard guard(lockMutex_);
    // A lock this connection already holds is reported as taken without a second flock.
    if (locked_)
        return SAR_OK;
    using Clock = std::chrono::steady_clock;
    // 0xFFFFFFFF waits without a deadline. A timeout of 0 still makes one attempt and the closed
    // and presence checks before it returns SAR_TIMEOUTERR.
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    // The lock lives on this insertion's presence marker: a token that is
    // removed and inserted again starts unlocked, as real hardware would.
    for (;;) {
        if (::flock(presenceFd_.get(), LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return SAR_OK;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return SAR_FAIL;
        // A disconnect from another thread waits for this mutex: give up.
        if (closed())
            return SAR_INVALIDHANDLEERR;
        if (checkPresent() != SAR_OK)
            return SAR_DEVICE_REMOVED;
        if (!forever && Clock::now() >= deadline)
            return SAR_TIMEOUTERR;
        // flock is non-blocking, so waiting means polling every 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ULONG Connection::unlockDevice() {
    std::lock_guard guard(lockMutex_);
    // Unlocking a connection that holds no lock still succeeds.
    if (locked_)
        ::flock(presenceFd_.get(), LOCK_UN);
    locked_ = false;
    return SAR_OK;
}

}  // namespace softtoken
