/*
 * Runs the board that the stress processes share through one anonymous shared mapping. It posts
 * values and notes, clears a round's counters, sums calls, and hands out one slow-member turn at a
 * time. The turn is the owner's pid, set by compare-and-swap, and a pause given in steady-clock
 * nanoseconds. The board is placement-constructed in the mapping and unmapped without a destructor
 * call. Counters are raised to a new maximum with a compare-and-swap loop.
 */
#include "stress_board.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

namespace stresstest {

// The atomics live in memory that several processes map, so each must work without a process-local
// lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "atomics shared between processes must be lock-free");
// SharedBoard unmaps the board without running a destructor, which only holds while StressBoard
// needs none.
static_assert(std::is_trivially_destructible_v<StressBoard>);

void Note::write(const std::string &what) {
    bool expected = false;
    // Only the first writer wins the flag; later texts are dropped.
    if (!taken.compare_exchange_strong(expected, true))
        return;
    // At most kBoardNoteSize - 1 bytes are kept, leaving room for the NUL: a 600-byte text keeps
    // 511.
    const std::size_t n = std::min(what.size(), kBoardNoteSize - 1);
    std::memcpy(text, what.data(), n);
    text[n] = '\0';
}

// The posted values, the two highest ids and both notes are left as they are.
void StressBoard::startRound() {
    stop.store(false);
    for (std::size_t i = 0; i < kBoardMaxMembers; ++i) {
        calls[i].store(0);
        answered[i].store(0);
        replies[i].store(0);
    }
    for (auto &count : monitorStates) {
        count.store(0);
    }
    for (auto *counter : {&wrongSignatureCalls, &wrongSignatureAnswered, &unanswered, &unbuilt, &workersStarted,
                          &abruptExits, &sessionsOpened, &pinsVerified, &channelsCreated, &monitorCalls, &monitorLate,
                          &monitorUnanswered, &monitorMaxPlainMs, &monitorMaxOverlappedMs}) {
        counter->store(0);
    }
    slowOwner.store(0);
    slowFreeAt.store(0);
    slowBegun.store(0);
    slowEnded.store(0);
}

uint64_t StressBoard::totalCalls() const {
    // The wrong-signature calls are counted besides the per-member calls.
    uint64_t total = wrongSignatureCalls.load();
    for (const auto &count : calls) {
        total += count.load();
    }
    return total;
}

namespace {

// The same clock and unit that slowFreeAt is stored in.
int64_t steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool StressBoard::beginSlow(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // The failed compare-and-swap writes the current owner into `expected`, so it is reset to
        // 0 on each try.
        pid_t expected = 0;
        // The turn goes only to a process that finds the pause over and the owner 0, and it stores
        // its pid as owner.
        if (steadyNow() >= slowFreeAt.load() && slowOwner.compare_exchange_strong(expected, ::getpid())) {
            slowBegun.fetch_add(1);
            return true;
        }
        // With the default wait of 0 the deadline is already past, so there is a single try;
        // otherwise it retries every 5 ms.
        if (std::chrono::steady_clock::now() >= deadline || stop.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void StressBoard::endSlow(std::chrono::milliseconds pause) {
    // The next free time is stored before the owner is cleared.
    slowFreeAt.store(steadyNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count());
    slowEnded.fetch_add(1);
    slowOwner.store(0);
}

SharedBoard::SharedBoard() {
    // The mapping is shared and anonymous, so processes forked after this see the same board. If
    // mmap fails, board_ stays null and get() returns null.
    void *memory = ::mmap(nullptr, sizeof(StressBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
        // The mapping comes zeroed: every counter starts at 0.
        board_ = new (memory) StressBoard;
    }
}

SharedBoard::~SharedBoard() {
    if (board_ != nullptr)
        ::munmap(board_, sizeof(StressBoard));
}

// compare_exchange_weak reloads `seen` on failure, so the loop stops once the maximum is at least
// `value`. With 10 stored, 7 changes nothing. If another process stores 15 while this one raises
// to 12, `seen` becomes 15 and the loop ends.
void raiseTo(std::atomic<uint64_t> &maximum, uint64_t value) {
    uint64_t seen = maximum.load();
    while (value > seen && !maximum.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace stresstest
