/*
 * Saves a state directory's test settings as a short text file, reads them back, and serves them
 * to the library through one monitor per directory. parseControl accepts what formatControl
 * writes: one sm1 line, then an optional random line, then one line per fault that still has uses
 * left. Changes go through editControl, which loads, edits and stores the file under the
 * directory's lock. storeControlFile replaces the file by rename, so each store gives it a new
 * file identity. ControlMonitor caches the parsed file and reloads it only when that identity
 * changes; its take calls use up one-shot entries by editing the file and then refreshing the
 * cache.
 */
#include "control.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <sstream>

#include "state_paths.h"

namespace softtoken {

namespace {
// A few lines of settings; anything much longer is not a control file.
constexpr size_t kMaxControlFileSize = 1u << 20;
}  // namespace

// The sm1 line is always written. Entries with a zero count are left out, because parseControl
// refuses them.
std::string formatControl(const ControlSettings &s) {
    std::ostringstream out;
    out << "sm1 " << (s.sm1 == Sm1Mode::sm4 ? "sm4" : "recorded") << "\n";
    // An empty pattern or a zero count means no override, so no line is written and reading gives
    // the default back.
    if (s.random.count > 0 && !s.random.pattern.empty()) {
        // hexEncode takes a string, so the bytes are copied into one. The hex form keeps any byte
        // value inside one field with no whitespace.
        std::string pattern(s.random.pattern.begin(), s.random.pattern.end());
        out << "random " << hexEncode(pattern) << " " << s.random.count << "\n";
    }
    // A fault line is "fault NAME RESULT COUNT MODE", followed by
    // "skip N" only when calls are to be let through first, so files
    // without skips read the same as before.
    for (const auto &[name, f] : s.faults) {
        // A fault that is used up is dropped here; takeFault also erases it when it reaches zero.
        if (f.count == 0)
            continue;
        out << "fault " << name << " " << f.result << " " << f.count << " "
            << (f.zeroLength ? "zero-length" : "result");
        if (f.skip > 0)
            out << " skip " << f.skip;
        out << "\n";
    }
    return out.str();
}

namespace {

// A decimal number of 32 bits, digits only (no sign, no base prefix).
bool readNumber(std::istringstream &fields, uint32_t *value) {
    std::string word;
    if (!(fields >> word) || word.size() > 10)
        return false;
    // Ten digits at most keep v below 10^10, well inside 64 bits, so the range check cannot be
    // defeated by overflow. For example, "4294967296" passes the length test and is then refused.
    uint64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// True when the line has no further word. Every caller fails the whole file when it is false.
bool atEnd(std::istringstream &fields) {
    std::string extra;
    return !(fields >> extra);
}

}  // namespace

// Takes exactly what formatControl writes: a line that formatControl
// would not write (an unknown word, a count of zero, a number with a sign,
// anything after the last field) makes the whole file unreadable.
bool parseControl(const std::string &text, ControlSettings *settings) {
    // Parsing goes into a local copy, so *settings stays untouched when any line is refused.
    ControlSettings s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        // Blank and whitespace-only lines are skipped.
        if (!(fields >> kind))
            continue;
        if (kind == "sm1") {
            std::string mode;
            if (!(fields >> mode) || (mode != "sm4" && mode != "recorded") || !atEnd(fields))
                return false;
            // A repeated line replaces the earlier one; the same holds for random and for a fault
            // with the same name.
            s.sm1 = mode == "sm4" ? Sm1Mode::sm4 : Sm1Mode::recorded;
        } else if (kind == "random") {
            std::string hex, pattern;
            uint32_t count = 0;
            if (!(fields >> hex) || !readNumber(fields, &count) || count == 0 || !hexDecode(hex, &pattern) ||
                pattern.empty() || !atEnd(fields))
                return false;
            s.random.pattern.assign(pattern.begin(), pattern.end());
            s.random.count = count;
        } else if (kind == "fault") {
            std::string name, mode;
            InjectedFault f;
            if (!(fields >> name) || !readNumber(fields, &f.result) || !readNumber(fields, &f.count) || f.count == 0 ||
                !(fields >> mode) || (mode != "result" && mode != "zero-length"))
                return false;
            f.zeroLength = mode == "zero-length";
            std::string extra;
            // This is the optional skip clause. Any word other than "skip", or anything after its
            // number, refuses the file. A skip of zero is accepted here, though formatControl
            // never writes one.
            if (fields >> extra) {
                if (extra != "skip" || !readNumber(fields, &f.skip) || !atEnd(fields))
                    return false;
            }
            s.faults[name] = f;
        } else {
            return false;
        }
    }
    *settings = std::move(s);
    return true;
}

// A control file that does not exist reads as default settings and succeeds. Any other open
// failure, a file that is not regular or is too large, or a parse failure returns false, and
// editControl then abandons its change.
bool loadControlFile(const std::string &stateDir, ControlSettings *settings) {
    UniqueFd fd = openForReading(controlFileOf(stateDir));
    if (!fd.valid()) {
        *settings = ControlSettings{};
        // Defaults are set before errno is tested, so the caller sees empty settings in both
        // outcomes.
        return errno == ENOENT;
    }
    std::vector<uint8_t> bytes;
    if (!readAll(fd.get(), &bytes, kMaxControlFileSize))
        return false;
    return parseControl(std::string(bytes.begin(), bytes.end()), settings);
}

// The text replaces the file whole through a rename. Readers in other processes see either the old
// text or the new, and the new file has an identity that ControlMonitor notices.
bool storeControlFile(const std::string &stateDir, const ControlSettings &settings) {
    std::string text = formatControl(settings);
    return writeFileAtomically(controlFileOf(stateDir), reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Each directory string gets one shared monitor for the life of the process, and the registry
// never shrinks. Two spellings of one directory get separate monitors, which read the same file.
std::shared_ptr<ControlMonitor> ControlMonitor::forDir(const std::string &stateDir) {
    static std::mutex registryMutex;
    static std::map<std::string, std::shared_ptr<ControlMonitor>> registry;
    std::lock_guard lock(registryMutex);
    auto &slot = registry[stateDir];
    if (!slot)
        slot = std::make_shared<ControlMonitor>(stateDir);
    return slot;
}

// The caller must hold mutex_. A missing or unreadable file resets the settings to defaults; an
// unchanged identity skips the read, so one check costs one lstat.
void ControlMonitor::refreshLocked() {
    FileId id;
    if (!currentFileId(controlFileOf(dir_), &id)) {
        present_ = false;
        fd_.reset();
        settings_ = ControlSettings{};
        return;
    }
    // present_ stops a stale id_ from matching after the file vanished or failed to load.
    if (present_ && id == id_)
        return;
    UniqueFd fd = openForReading(controlFileOf(dir_));
    std::vector<uint8_t> bytes;
    ControlSettings parsed;
    // The identity is taken again from the opened descriptor, so id_ names the file whose bytes
    // were actually read, even if the file was replaced between the lstat and the open.
    if (!fd.valid() || !fileIdOfFd(fd.get(), &id) || !readAll(fd.get(), &bytes, kMaxControlFileSize) ||
        !parseControl(std::string(bytes.begin(), bytes.end()), &parsed)) {
        present_ = false;
        fd_.reset();
        settings_ = ControlSettings{};
        return;
    }
    settings_ = std::move(parsed);
    id_ = id;
    // Holding the descriptor keeps the loaded file's inode in use, so a replacement file cannot
    // receive the same device and inode pair and slip past the comparison.
    fd_ = std::move(fd);
    present_ = true;
}

bool ControlMonitor::takeFault(const char *function, InjectedFault *fault) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    // This check uses the cached settings, so calls for functions with no fault never take the
    // directory lock.
    if (settings_.faults.empty() || !settings_.faults.count(function))
        return false;
    // Consume one skipped call or one use under the directory's lock, so
    // that two processes never both take the same one.
    bool taken = false;
    editControl(dir_, [&](ControlSettings &s) {
        auto it = s.faults.find(function);
        // The file may have changed since the cached check, so the decision is made on the
        // settings just loaded under the lock. Returning false leaves the file unwritten.
        if (it == s.faults.end() || it->second.count == 0)
            return false;
        // For example, with skip 2 and count 1, the first two calls only decrease skip and return
        // false. The third call is answered and removes the entry.
        if (it->second.skip > 0) {
            --it->second.skip;
            return true;
        }
        *fault = it->second;
        taken = true;
        if (--it->second.count == 0)
            s.faults.erase(it);
        return true;
    });
    // The store replaced the file, so this reload picks up its new identity and contents.
    refreshLocked();
    return taken;
}

bool ControlMonitor::takeRandom(uint8_t *buf, size_t len) {
    std::lock_guard lock(mutex_);
    refreshLocked();
    if (settings_.random.count == 0 || settings_.random.pattern.empty())
        return false;
    std::vector<uint8_t> pattern;
    editControl(dir_, [&](ControlSettings &s) {
        if (s.random.count == 0 || s.random.pattern.empty())
            return false;
        // Copied under the lock; a count of 1 resets the override after this use.
        pattern = s.random.pattern;
        if (--s.random.count == 0)
            s.random = RandomOverride{};
        return true;
    });
    refreshLocked();
    // Empty when the edit changed nothing, for instance when another process used the last count
    // first.
    if (pattern.empty())
        return false;
    // The pattern repeats to fill len bytes: pattern AA BB with len 5 gives AA BB AA BB AA.
    for (size_t i = 0; i < len; ++i)
        buf[i] = pattern[i % pattern.size()];
    return true;
}

// The file is reloaded if it was replaced, so a mode set by the control command applies from the
// next call.
Sm1Mode ControlMonitor::sm1Mode() {
    std::lock_guard lock(mutex_);
    refreshLocked();
    return settings_.sm1;
}

}  // namespace softtoken
