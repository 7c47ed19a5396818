// What the processes of the bus stress test share: an anonymous shared
// mapping made before they fork. Workers post the session ids, handles and
// TLCP channel ids they obtain (so that others can name them), take turns
// at the members that may hold the bus thread, and count their calls and
// answers; the monitor counts its GetState calls and their latencies.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus_method.h"

namespace stresstest {

inline constexpr std::size_t kBoardRing = 32;
inline constexpr std::size_t kBoardMaxMembers = 128;
inline constexpr std::size_t kBoardNoteSize = 512;

// A ring of the values last posted.
template <typename T>
struct PostedValues {
    std::atomic<T> values[kBoardRing];
    std::atomic<uint32_t> count;

    void post(T value) { values[count.fetch_add(1) % kBoardRing].store(value); }
    // A posted value picked by `roll`, or 0 when none was posted.
    T pick(std::size_t roll) const {
        const uint32_t n = count.load();
        return n == 0 ? T{0} : values[roll % std::min<std::size_t>(n, kBoardRing)].load();
    }
};

// A text written once, by the first process that has one.
struct Note {
    std::atomic<bool> taken;
    char text[kBoardNoteSize];

    void write(const std::string &what);
    std::string read() const { return taken.load() ? std::string(text) : std::string(); }
};

struct StressBoard {
    std::atomic<bool> stop;

    PostedValues<uint32_t> sessions;
    PostedValues<uint64_t> handles;
    PostedValues<uint32_t> tlcpIds;
    std::atomic<uint32_t> highestSession;
    std::atomic<uint32_t> highestTlcpId;

    // The process running a slow member (0: none), when the next may begin
    // (steady clock, nanoseconds), and the slow calls begun and ended so far.
    std::atomic<pid_t> slowOwner;
    std::atomic<int64_t> slowFreeAt;
    std::atomic<uint64_t> slowBegun;
    std::atomic<uint64_t> slowEnded;

    // Per member (index into the flattened member tables): calls sent,
    // calls answered (reply or error reply), replies.
    std::atomic<uint64_t> calls[kBoardMaxMembers];
    std::atomic<uint64_t> answered[kBoardMaxMembers];
    std::atomic<uint64_t> replies[kBoardMaxMembers];
    std::atomic<uint64_t> wrongSignatureCalls;
    std::atomic<uint64_t> wrongSignatureAnswered;
    std::atomic<uint64_t> unanswered;
    std::atomic<uint64_t> unbuilt;  // calls the generator could not build
    std::atomic<uint64_t> workersStarted;
    std::atomic<uint64_t> abruptExits;
    std::atomic<uint64_t> sessionsOpened;
    std::atomic<uint64_t> pinsVerified;
    std::atomic<uint64_t> channelsCreated;
    Note lostAnswer;

    std::atomic<uint64_t> monitorCalls;
    // GetState answers by status (0 to 3; 4 anything else).
    std::atomic<uint64_t> monitorStates[5];
    std::atomic<uint64_t> monitorLate;
    std::atomic<uint64_t> monitorUnanswered;
    std::atomic<uint64_t> monitorMaxPlainMs;
    std::atomic<uint64_t> monitorMaxOverlappedMs;
    Note monitorNote;

    // Clears the counters of a round (the posted values stay).
    void startRound();
    // Calls sent to every member together, the wrong signatures included.
    uint64_t totalCalls() const;
    // Takes the turn for a slow member; false while another process holds
    // it or the pause after the last one lasts, for longer than `wait`.
    bool beginSlow(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Gives the turn back; the next slow member may begin after `pause`.
    void endSlow(std::chrono::milliseconds pause);
};

// A zeroed board in shared memory, unmapped when the holder goes away.
class SharedBoard {
public:
    SharedBoard();
    ~SharedBoard();
    SharedBoard(const SharedBoard &) = delete;
    SharedBoard &operator=(const SharedBoard &) = delete;
    StressBoard *get() const { return board_; }
    StressBoard *operator->() const { return board_; }

private:
    StressBoard *board_ = nullptr;
};

// Raises `maximum` to `value` when it is larger.
void raiseTo(std::atomic<uint64_t> &maximum, uint64_t value);

}  // namespace stresstest
