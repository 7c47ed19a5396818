/*
 * Provides the filesystem steps the rest of the code uses inside a state directory. Opening starts
 * at openStateDir, which refuses a symbolic link, a directory owned by another user, or one it
 * cannot make private. Paths below it are opened one name at a time with openat and O_NOFOLLOW, so
 * no link below the state directory is followed. Files are replaced by writing and syncing a
 * temporary file beside them and renaming it over them. Locks use flock on a lock file, and a
 * file's identity is its device and inode pair.
 */
#include "fs_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace softtoken {

namespace {

// Loops because write may store fewer bytes than asked. An interrupted call is retried; any other
// error fails.
bool writeFully(int fd, const uint8_t *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// "/var/lib/x//" becomes "/var/lib/x", while "/" alone stays as it is.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string parentOf(const std::string &path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates the missing directories of path with mode 0700 (the parents of
// a state directory, and the directory itself).
bool makeDirs(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return true;  // whatever it is, opening it judges it
    std::string parent = parentOf(path);
    // Recurses upward to the first ancestor that exists; "/" and "." are never created.
    if (parent != path && parent != "/" && parent != "." && !makeDirs(parent))
        return false;
    // EEXIST covers another process creating the same directory in between.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string octalMode(mode_t mode) {
    char buf[8];
    // Keeps only permission and special bits: a directory mode of 040755 becomes "0755".
    std::snprintf(buf, sizeof buf, "0%03o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Why the state directory at dir cannot be opened, after open() failed
// with err.
std::string openFailure(const std::string &dir, int err) {
    struct stat st {};
    // With O_NOFOLLOW the open fails on a link, so lstat separates that case to give a clearer
    // message.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return "the state directory " + dir +
               " is a symbolic link, which is never followed: name the real directory in ES3000GM_STATE_DIR";
    if (err == ENOTDIR)
        return "the state directory " + dir + " is not a directory";
    return "cannot open the state directory " + dir + ": " + std::strerror(err);
}

// A refused state directory is reported once per process on standard
// error, since the SKF interface has no room for the reason.
void reportOnce(const std::string &dir, const std::string &message) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // insert reports whether the directory is new, so each directory's message is printed once,
    // however often it is refused.
    if (reported.insert(dir).second)
        std::fprintf(stderr, "libes3000gm: %s\n", message.c_str());
}

// The directory holding path, opened without following links, and the
// last name of path. Invalid when path names the state directory itself.
UniqueFd openParent(const StatePath &path, std::string *name) {
    // For "tokens/ab/state" this opens "tokens/ab" and sets name to "state". A single name opens
    // the state directory itself.
    auto slash = path.relative.find_last_of('/');
    if (path.relative.empty())
        return {};
    if (slash == std::string::npos) {
        *name = path.relative;
        return openInState({path.dir, ""}, O_RDONLY | O_DIRECTORY);
    }
    *name = path.relative.substr(slash + 1);
    return openInState({path.dir, path.relative.substr(0, slash)}, O_RDONLY | O_DIRECTORY);
}

// The names of a relative path ("tokens/ab/state"), or nothing when one
// of them is empty, "." or "..".
bool namesOf(const std::string &relative, std::vector<std::string> *names) {
    size_t at = 0;
    // "a//b" and "a/" fail on their empty name. An empty relative path yields no names and
    // succeeds, meaning the state directory itself.
    while (at <= relative.size() && !relative.empty()) {
        const size_t slash = relative.find('/', at);
        std::string name = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (name.empty() || name == "." || name == "..")
            return false;
        names->push_back(std::move(name));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return true;
}

bool fileIdOfStat(int result, const struct stat &st, FileId *id) {
    if (result != 0)
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    return true;
}

// Empties the open directory dir, removing links rather than following them.
bool emptyDir(int dir) {
    // A second descriptor is opened because fdopendir takes ownership of the one it gets, and
    // closedir would otherwise close the caller's dir.
    UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.valid())
        return false;
    struct DirCloser {
        void operator()(DIR *d) const { closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> d(fdopendir(listing.get()));
    if (!d)
        return false;
    listing.release();
    bool ok = true;
    while (dirent *e = readdir(d.get())) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        struct stat st {};
        // Not following links means a link to a directory is unlinked like a file instead of being
        // descended into.
        if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            UniqueFd sub(::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // ok comes last, so later entries are still tried after a failure and the result still
            // records any failure.
            ok = sub.valid() && emptyDir(sub.get()) && ::unlinkat(dir, entry.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dir, entry.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

UniqueFd openStateDir(const std::string &rawDir, bool create, std::string *error) {
    const std::string dir = withoutTrailingSlashes(rawDir);
    // With an error string the message goes only to the caller. Without one it is printed once per
    // directory, except when the directory is simply missing.
    auto fail = [&](const std::string &message, bool absent) {
        if (error)
            *error = message;
        else if (!absent)
            reportOnce(dir, message);
        return UniqueFd();
    };
    if (dir.empty())
        return fail("no state directory given", true);
    if (create && !makeDirs(dir))
        return fail("cannot create the state directory " + dir + ": " + std::strerror(errno), false);
    // O_NOFOLLOW refuses a link in the last component.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        UniqueFd none = fail(openFailure(dir, err), err == ENOENT);
        // errno is restored after the message is built and reported, since lstat and printing may
        // change it, so callers such as loadControlFile can test for ENOENT.
        errno = err;
        return none;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail("cannot examine the state directory " + dir + ": " + std::strerror(errno), false);
    // Whoever may write in it sets the token's faults and random numbers,
    // whoever may read it sees its keys. Its owner always may, whatever its
    // mode says now, so only a directory of this process's own user serves
    // (root too uses none of another user's).
    const uid_t self = ::geteuid();
    const std::string described = "the state directory " + dir + " (mode " + octalMode(st.st_mode) + ", owner uid " +
                                  std::to_string(st.st_uid) + ")";
    if (st.st_uid != self)
        return fail(described + " belongs to another user than this process's (uid " + std::to_string(self) +
                        "), and its owner could change the token's settings and read its keys: use a directory of "
                        "this user's own, or give this one to it (chown " +
                        std::to_string(self) + " " + dir + ")",
                    false);
    // Masking with 07700 removes every group and other bit, so 0755 becomes 0700. A directory that
    // is already private is not touched.
    if ((st.st_mode & 077) == 0 || ::fchmod(fd.get(), st.st_mode & 07700) == 0)
        return fd;
    return fail(described + " is open to group or other users and this process (uid " + std::to_string(self) +
                    ") cannot make it private (" + std::strerror(errno) + "): remove that access (chmod go= " + dir +
                    "), or use another directory",
                false);
}

// Each intermediate name is opened as a directory with O_NOFOLLOW, and the last name with the
// caller's flags and mode. An empty relative path returns the state directory itself. Assigning to
// dir closes the previous level's descriptor.
UniqueFd openInState(const StatePath &path, int flags, unsigned mode) {
    std::vector<std::string> names;
    if (!namesOf(path.relative, &names)) {
        // EINVAL marks a malformed path, distinct from the errors the opens themselves give.
        errno = EINVAL;
        return {};
    }
    UniqueFd dir = openStateDir(path.dir, false);
    for (size_t i = 0; i < names.size() && dir.valid(); ++i) {
        const bool last = i + 1 == names.size();
        dir = UniqueFd(::openat(dir.get(), names[i].c_str(),
                                (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC, last ? mode : 0));
    }
    return dir;
}

bool ensurePrivateDir(const StatePath &path) {
    std::vector<std::string> names;
    if (!namesOf(path.relative, &names))
        return false;
    // Unlike openInState, this may create the state directory and its parents. Directories that
    // already exist are accepted as they are.
    UniqueFd dir = openStateDir(path.dir, true);
    for (const auto &name : names) {
        if (!dir.valid() || (::mkdirat(dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST))
            return false;
        dir = UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir.valid();
}

// O_NONBLOCK keeps the open from waiting on a FIFO placed at the path; readAll then refuses
// anything that is not a regular file.
UniqueFd openForReading(const StatePath &path) { return openInState(path, O_RDONLY | O_NONBLOCK); }

bool readAll(int fd, std::vector<uint8_t> *out, size_t maxSize) {
    out->clear();
    struct stat st {};
    // Files that are not regular, or are larger than maxSize, are refused before anything is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize)
        return false;
    out->reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[16384];
    off_t offset = 0;
    for (;;) {
        // pread from an explicit offset makes the result independent of the descriptor's current
        // position.
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        // The file may have grown since it was measured.
        if (static_cast<size_t>(n) > maxSize - out->size())
            return false;
        out->insert(out->end(), buf, buf + n);
        offset += n;
    }
}

bool writeFileAtomically(const StatePath &path, const uint8_t *data, size_t len) {
    std::string name;
    UniqueFd dir = openParent(path, &name);
    if (!dir.valid())
        return false;
    // Writers are serialised by the caller's lock, so one fixed temporary
    // name suffices; whatever a writer that died left there goes first.
    const std::string tmp = name + ".tmp";
    if (::unlinkat(dir.get(), tmp.c_str(), 0) != 0 && errno != ENOENT)
        return false;
    UniqueFd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return false;
    // fchmod sets exactly 0600, whatever the umask removed from the creation mode. The fsync comes
    // before the rename, so the name never points to unwritten data.
    if (::fchmod(fd.get(), 0600) != 0 || !writeFully(fd.get(), data, len) || ::fsync(fd.get()) != 0)
        return false;
    fd.reset();
    // The rename replaces the old file in one step, so readers see the old contents or the new
    // ones whole.
    if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0)
        return false;
    ::fsync(dir.get());
    return true;
}

// The parent is opened through the state-directory checks, and a link in the last name is not
// followed, so the link's own identity is returned.
bool fileIdOfPath(const StatePath &path, FileId *id) {
    std::string name;
    UniqueFd dir = openParent(path, &name);
    struct stat st {};
    return dir.valid() && fileIdOfStat(::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st, id);
}

// A single lstat of the full path, made for frequent checks; only the last name is not followed.
bool currentFileId(const StatePath &path, FileId *id) {
    struct stat st {};
    return fileIdOfStat(::lstat(path.full().c_str(), &st), st, id);
}

bool fileIdOfFd(int fd, FileId *id) {
    struct stat st {};
    return fileIdOfStat(::fstat(fd, &st), st, id);
}

// Blocks until the exclusive lock is held, retrying when interrupted. valid() stays false if the
// file could not be opened or locked, and the lock lasts while fd_ is open.
FileLock::FileLock(const StatePath &path) {
    UniqueFd fd = openInState(path, O_RDWR | O_CREAT, 0600);
    if (!fd.valid())
        return;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    fd_ = std::move(fd);
}

bool removeFile(const StatePath &path) {
    std::string name;
    UniqueFd dir = openParent(path, &name);
    return dir.valid() && ::unlinkat(dir.get(), name.c_str(), 0) == 0;
}

bool removeTree(const StatePath &path) {
    std::string name;
    UniqueFd parent = openParent(path, &name);
    if (!parent.valid())
        return false;
    UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A directory that is already gone counts as removed.
    if (!dir.valid())
        return errno == ENOENT;
    return emptyDir(dir.get()) && ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace softtoken
