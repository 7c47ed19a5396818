// Device insertion and removal events.
//
// A waiter compares the tokens inserted now with the ones this process has
// already reported (per state directory) and reports the first difference:
// a removal (also when a token was removed and inserted again since), then
// an insertion. So the first wait of a process reports every token already
// inserted. With nothing to report it blocks, holding no lock, on inotify
// for the presence directory and on an eventfd that a cancel writes to.
//
// A cancel wakes the current waiter, whose wait then fails with SAR_FAIL;
// a cancel while nobody waits makes the next wait return so at once.
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include "api_common.h"
#include "device_registry.h"
#include "fs_util.h"

using namespace softtoken;

namespace {

// An insertion this process has reported. The marker stays open so that
// its inode cannot be handed to a later insertion of the same token: a
// removal and re-insertion between two waits then always shows.
struct ReportedInsertion {
    FileId presence;
    std::shared_ptr<UniqueFd> marker;
};

struct EventState {
    std::mutex mutex;
    // Per state directory: the tokens reported as inserted, by identity.
    std::map<std::string, std::map<std::string, ReportedInsertion>> reported;
    bool cancelPending = false;
    int cancelFd = -1;
};

EventState &events() {
    static EventState *state = [] {
        auto *s = new EventState;
        s->cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return s;
    }();
    return *state;
}

struct Event {
    ULONG kind = 0;
    std::string name;
};

// The first change since the last report, without committing it.
bool nextEvent(const std::map<std::string, ReportedInsertion> &reported, const std::vector<PresentToken> &present,
               Event *event) {
    std::map<std::string, FileId> now;
    for (const auto &t : present)
        now[t.name] = t.presence;
    for (const auto &[name, insertion] : reported) {
        auto it = now.find(name);
        if (it == now.end() || !(it->second == insertion.presence)) {
            *event = {DEV_EVENT_REMOVED, name};
            return true;
        }
    }
    for (const auto &[name, id] : now) {
        if (!reported.count(name)) {
            *event = {DEV_EVENT_INSERTED, name};
            return true;
        }
    }
    return false;
}

// The token's presence marker, opened when it is still the insertion that
// was listed (null otherwise: the next scan then reports the change).
std::shared_ptr<UniqueFd> openMarker(const std::string &dir, const PresentToken &token) {
    auto fd = std::make_shared<UniqueFd>(openInState(TokenPaths(dir, token.name).presenceFile(), O_RDONLY));
    FileId opened;
    if (!fd->valid() || !fileIdOfFd(fd->get(), &opened) || !(opened == token.presence))
        return nullptr;
    return fd;
}

void drainEventFd(int fd) {
    uint64_t value = 0;
    while (read(fd, &value, sizeof value) > 0) {
    }
}

}  // namespace

SKF_EXPORT ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG *pulDevNameLen, ULONG *pulEvent) {
    return guarded(__func__, controlFor(nullptr), pulDevNameLen, [&]() -> ULONG {
        if (!szDevName || !pulDevNameLen || !pulEvent)
            return SAR_INVALIDPARAMERR;
        EventState &state = events();
        if (state.cancelFd < 0)
            return SAR_FAIL;
        const std::string dir = currentStateDir();
        const StatePath presentDir = presentDirOf(dir);
        if (!ensurePrivateDir(presentDir))
            return SAR_FAIL;
        UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!watch.valid() || inotify_add_watch(watch.get(), presentDir.full().c_str(),
                                                IN_DONT_FOLLOW | IN_ONLYDIR | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
            return SAR_FAIL;
        for (;;) {
            // Scan after the watch is in place, so no change is missed.
            auto present = listPresentTokens(dir);
            {
                std::lock_guard lock(state.mutex);
                if (state.cancelPending) {
                    state.cancelPending = false;
                    drainEventFd(state.cancelFd);
                    return SAR_FAIL;
                }
                auto &reported = state.reported[dir];
                Event event;
                if (nextEvent(reported, present, &event)) {
                    size_t needed = event.name.size() + 1;
                    if (*pulDevNameLen < needed) {
                        *pulDevNameLen = static_cast<ULONG>(needed);
                        return SAR_BUFFER_TOO_SMALL;
                    }
                    std::memcpy(szDevName, event.name.c_str(), needed);
                    *pulDevNameLen = static_cast<ULONG>(needed);
                    *pulEvent = event.kind;
                    if (event.kind == DEV_EVENT_REMOVED) {
                        reported.erase(event.name);
                    } else {
                        for (const auto &t : present)
                            if (t.name == event.name)
                                reported[t.name] = {t.presence, openMarker(dir, t)};
                    }
                    return SAR_OK;
                }
            }
            pollfd fds[2] = {{watch.get(), POLLIN, 0}, {state.cancelFd, POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0 && errno != EINTR)
                return SAR_FAIL;
            if (fds[0].revents & POLLIN) {
                alignas(inotify_event) char buf[4096];
                while (read(watch.get(), buf, sizeof buf) > 0) {
                }
            }
        }
    });
}

SKF_EXPORT ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
    return guarded(__func__, controlFor(nullptr), nullptr, [&]() -> ULONG {
        EventState &state = events();
        std::lock_guard lock(state.mutex);
        state.cancelPending = true;
        uint64_t one = 1;
        if (state.cancelFd >= 0 && write(state.cancelFd, &one, sizeof one) < 0 && errno != EAGAIN)
            return SAR_FAIL;
        return SAR_OK;
    });
}
