// Per-state-directory settings that tests use to make a token misbehave:
// injected results for the next calls of a named function, a fixed pattern
// for the next random numbers, and how SGD_SM1_ECB is served. They live in
// one small text file so that every process using the directory sees them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs_util.h"

namespace softtoken {

enum class Sm1Mode { recorded, sm4 };

// The first `skip` matching calls run normally; the `count` calls after
// them are answered with the fault.
struct InjectedFault {
    uint32_t result = 0;
    uint32_t count = 0;
    bool zeroLength = false;
    uint32_t skip = 0;
};

struct RandomOverride {
    std::vector<uint8_t> pattern;
    uint32_t count = 0;
};

struct ControlSettings {
    std::map<std::string, InjectedFault> faults;
    RandomOverride random;
    Sm1Mode sm1 = Sm1Mode::recorded;
};

std::string formatControl(const ControlSettings &settings);
bool parseControl(const std::string &text, ControlSettings *settings);

// Reads, changes and writes the settings of a state directory under its
// lock (used by the control command and to consume one-shot entries).
// fn(ControlSettings &) -> bool; false leaves the file as it was.
template <class F>
bool editControl(const std::string &stateDir, F &&fn);

// The library's view of a state directory's settings: one stat per check,
// a reload only when the file was replaced.
class ControlMonitor {
public:
    static std::shared_ptr<ControlMonitor> forDir(const std::string &stateDir);
    explicit ControlMonitor(std::string stateDir) : dir_(std::move(stateDir)) {}

    // True when the next call of function is to be answered by an injected
    // fault, which is then consumed. A call that a fault still lets pass
    // (its skip count) uses up one skip and gives false.
    bool takeFault(const char *function, InjectedFault *fault);
    // True when the buffer was filled from a configured pattern.
    bool takeRandom(uint8_t *buf, size_t len);
    Sm1Mode sm1Mode();

private:
    void refreshLocked();

    std::string dir_;
    std::mutex mutex_;
    bool present_ = false;
    FileId id_;
    UniqueFd fd_;
    ControlSettings settings_;
};

bool loadControlFile(const std::string &stateDir, ControlSettings *settings);
bool storeControlFile(const std::string &stateDir, const ControlSettings &settings);

template <class F>
bool editControl(const std::string &stateDir, F &&fn) {
    if (!ensurePrivateDir({stateDir, ""}))
        return false;
    FileLock lock({stateDir, "control.lock"});
    if (!lock.valid())
        return false;
    ControlSettings settings;
    if (!loadControlFile(stateDir, &settings))
        return false;
    if (!fn(settings))
        return false;
    return storeControlFile(stateDir, settings);
}

}  // namespace softtoken
