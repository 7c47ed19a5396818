// State and settings files that someone tampered with: refused cleanly,
// never a hang, an unbounded read, a wrapped space count or a followed link.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "blob_convert.h"
#include "crypto/sm2.h"
#include "crypto/sm3.h"
#include "fs_util.h"
#include "state_paths.h"
#include "temp_dir.h"
#include "token_state.h"
#include "token_store.h"
#include "token_test_util.h"

using namespace tokentest;
using namespace std::chrono_literals;

namespace {

// Path of the state file of `kDevice` inside the environment's state directory.
softtoken::StatePath statePath(const testsupport::SoftTokenEnv &env) {
    return softtoken::TokenPaths(env.stateDir(), kDevice).stateFile();
}

softtoken::TokenState loadState(const testsupport::SoftTokenEnv &env) {
    // Reads with the same size bound the token uses; a failure is recorded and a default state is
    // returned, so callers go on with it.
    softtoken::UniqueFd fd = softtoken::openForReading(statePath(env));
    std::vector<uint8_t> bytes;
    softtoken::TokenState state;
    EXPECT_TRUE(fd.valid() && softtoken::readAll(fd.get(), &bytes, softtoken::kMaxStateFileSize) &&
                softtoken::parseTokenState(bytes, &state));
    return state;
}

// Replaces the state with a well-formed one (intact check value included)
// that the token itself would never write.
void storeState(const testsupport::SoftTokenEnv &env, const softtoken::TokenState &state) {
    // The serialized form carries its check value, so the token cannot tell this file from one it
    // wrote itself.
    auto bytes = softtoken::serializeTokenState(state);
    ASSERT_TRUE(softtoken::writeFileAtomically(statePath(env), bytes.data(), bytes.size()));
}

}  // namespace

TEST_F(TokenTest, PinHashingCostFromTheStateFileIsBounded) {
    Session s;
    ASSERT_TRUE(s.ok());
    const softtoken::TokenState original = loadState(env);
    // Zero iterations, one above the maximum, and the largest 32-bit value must each be refused as
    // a damaged file rather than used as a hashing cost.
    for (uint32_t iterations : {0u, softtoken::kMaxPinIterations + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(iterations);
        softtoken::TokenState state = original;
        // Only the user PIN record changes between rounds; every other field is the original.
        state.pins[softtoken::kUserPin].iterations = iterations;
        storeState(env, state);
        ULONG max = 0, remaining = 0;
        BOOL isDefault = FALSE;
        EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_FILEERR);
    }
    // Restoring the original state shows the same session serves again and the user PIN still
    // verifies.
    storeState(env, original);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, S(kUserPin), &retries), SAR_OK);
}

TEST_F(TokenTest, OverfullStateIsDamagedAndItsFreeSpaceNeverWraps) {
    Session s;
    ASSERT_TRUE(s.ok());
    softtoken::TokenState state = loadState(env);
    // One byte more than the total space; `freeSpace()` must give 0 rather than wrap around to a
    // huge unsigned count.
    state.files["big"].data.assign(softtoken::kTotalSpace + 1, 0);
    state.files["big"].readRights = state.files["big"].writeRights = SECURE_ANYONE_ACCOUNT;
    EXPECT_EQ(state.freeSpace(), 0u);
    storeState(env, state);

    // Both a file creation and a device query report the overfull state as `SAR_FILEERR`.
    EXPECT_EQ(SKF_CreateFile(s.app, S("x"), 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_FILEERR);
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FILEERR);
}

TEST(SoftTokenFiles, ReadAllTakesOnlyBoundedRegularFiles) {
    testsupport::SoftTokenEnv env;
    const softtoken::StatePath path{env.stateDir(), "data"};
    std::vector<uint8_t> data(40000, 7);
    ASSERT_TRUE(softtoken::writeFileAtomically(path, data.data(), data.size()));
    softtoken::UniqueFd fd = softtoken::openForReading(path);
    ASSERT_TRUE(fd.valid());
    std::vector<uint8_t> read;
    // The bound is inclusive: exactly 40000 bytes are accepted with a limit of 40000 and refused
    // with 39999.
    EXPECT_TRUE(softtoken::readAll(fd.get(), &read, data.size()));
    EXPECT_EQ(read, data);
    EXPECT_FALSE(softtoken::readAll(fd.get(), &read, data.size() - 1));

    const softtoken::StatePath fifo{env.stateDir(), "fifo"};
    // A FIFO is not a regular file: opening it must return without a writer, and `readAll` must
    // refuse it.
    ASSERT_EQ(mkfifo(fifo.full().c_str(), 0600), 0);
    softtoken::UniqueFd pipe = softtoken::openForReading(fifo);
    ASSERT_TRUE(pipe.valid()) << "opening a FIFO must not wait for a writer";
    EXPECT_FALSE(softtoken::readAll(pipe.get(), &read, 1024));
}

TEST_F(TokenTest, FifoInPlaceOfAFileBlocksNoCall) {
    Session s;
    ASSERT_TRUE(s.ok());
    // The control file is replaced by a FIFO; `EnumDev` must return within 10s and still list at
    // least one device.
    std::string control = softtoken::controlFileOf(env.stateDir()).full();
    std::remove(control.c_str());
    ASSERT_EQ(mkfifo(control.c_str(), 0600), 0);
    ULONG size = 0;
    ULONG rv = SAR_FAIL;
    ASSERT_TRUE(returnsWithin(10s, [&] { rv = SKF_EnumDev(TRUE, nullptr, &size); }));
    EXPECT_EQ(rv, SAR_OK);
    EXPECT_GT(size, 0u);
    ASSERT_EQ(unlink(control.c_str()), 0);

    // With a FIFO in place of the state file, a PIN query must return within 10s and report a
    // damaged file.
    ASSERT_EQ(unlink(stateFile(env).c_str()), 0);
    ASSERT_EQ(mkfifo(stateFile(env).c_str(), 0600), 0);
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    ASSERT_TRUE(returnsWithin(10s, [&] { rv = SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault); }));
    EXPECT_EQ(rv, SAR_FILEERR);
}

// The writer puts files and containers in the order of their names, each
// once. A state whose names repeat (the later entry would replace the
// earlier one) or come out of order is damaged, not taken as another state.
TEST(SoftTokenState, NamesOutOfOrderOrRepeatedAreRefused) {
    softtoken::TokenState state;
    state.name = kDevice;
    // Iteration count 1 for both PINs lets the minimal state parse; it holds two files and two
    // containers so that their order can be broken.
    state.pins[0].iterations = state.pins[1].iterations = 1;
    state.files["fa"].data = {1};
    state.files["fb"].data = {2};
    state.containers["ca"] = {};
    state.containers["cb"] = {};
    const std::vector<uint8_t> good = softtoken::serializeTokenState(state);
    softtoken::TokenState parsed;
    ASSERT_TRUE(softtoken::parseTokenState(good, &parsed));
    // The good form round-trips byte for byte, so any refusal below comes from the rename alone.
    EXPECT_EQ(softtoken::serializeTokenState(parsed), good);

    // Renames one entry in the serial form ("fa" -> "fc", say) and seals
    // the result again with a valid check value.
    auto renamed = [&](const std::string &from, const std::string &to) {
        // The SM3 check value sits at the end of the form; it is cut off, the name is patched in
        // place and a new digest is appended. Every case keeps the same name length, so no length
        // field changes.
        std::vector<uint8_t> body(good.begin(), good.end() - SM3_DIGEST_SIZE);
        auto at = std::search(body.begin(), body.end(), from.begin(), from.end());
        EXPECT_NE(at, body.end());
        std::copy(to.begin(), to.end(), at);
        uint8_t digest[SM3_DIGEST_SIZE];
        sm3_digest(body.data(), body.size(), digest);
        body.insert(body.end(), digest, digest + sizeof digest);
        return body;
    };
    const struct {
        const char *from;
        const char *to;
    } cases[] = {{"fa", "fc"}, {"fb", "fa"}, {"ca", "cc"}, {"cb", "ca"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_FALSE(softtoken::parseTokenState(renamed(c.from, c.to), &parsed));
    }
}

namespace {

softtoken::KeyPairRecord generatedKeyPair() {
    SM2_KEY key;
    // The helper only records a failed generation and still builds a record from `key`.
    EXPECT_EQ(sm2_key_generate(&key), 1);
    return softtoken::keyPairRecordOf(key);
}

}  // namespace

// Well-formed states (intact check value) that no sequence of SKF calls
// could leave: the reader takes them as damaged.
TEST(SoftTokenState, StatesTheTokenCannotWriteAreRefused) {
    softtoken::TokenState base;
    ASSERT_TRUE(softtoken::makeNewTokenState(kDevice, kAdminPin, kUserPin, 10, &base));
    base.files["data"] = {SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT, std::vector<uint8_t>(100, 1)};
    base.containers["keys"].signKey = generatedKeyPair();
    base.containers["keys"].encKey = generatedKeyPair();
    base.containers["keys"].signCert.assign(softtoken::kMaxCertificateSize, 2);
    softtoken::TokenState parsed;
    // The base parses, so each case below fails only because of its one change. The certificate
    // already sits at the import maximum, which counts as allowed.
    ASSERT_TRUE(softtoken::parseTokenState(softtoken::serializeTokenState(base), &parsed));

    using State = softtoken::TokenState;
    // For the capacity case, the 100-byte file is resized to `kTotalSpace - usedSpace + 101`, i.e.
    // free space + 101 bytes. That adds free space + 1 bytes, one over.
    const struct {
        const char *what;
        std::function<void(State &)> change;
    } cases[] = {
        {"empty token name", [](State &s) { s.name.clear(); }},
        {"token name with a control character", [](State &s) { s.name = "ES3000GM\n"; }},
        {"serial number with a NUL", [](State &s) { s.serial[3] = '\0'; }},
        {"empty file name", [](State &s) { s.files[""] = {}; }},
        {"file name with a NUL", [](State &s) { s.files[std::string("da\0ta", 5)] = {}; }},
        {"empty container name", [](State &s) { s.containers[""] = {}; }},
        {"container name with a NUL", [](State &s) { s.containers[std::string("k\0", 2)] = {}; }},
        {"one file too many",
         [](State &s) {
             // Starting at the current count (1, "data") and running up to `kMaxFiles` inclusive
             // adds f1 to f`kMaxFiles`, so the total becomes `kMaxFiles` + 1.
             for (size_t i = s.files.size(); i <= softtoken::kMaxFiles; ++i)
                 s.files["f" + std::to_string(i)] = {};
         }},
        {"one container too many",
         [](State &s) {
             // Likewise, with "keys" already present, c1 to c`kMaxContainers` make
             // `kMaxContainers` + 1 containers.
             for (size_t i = s.containers.size(); i <= softtoken::kMaxContainers; ++i)
                 s.containers["c" + std::to_string(i)] = {};
         }},
        {"one byte beyond the capacity",
         [](State &s) { s.files["data"].data.resize(softtoken::kTotalSpace - s.usedSpace() + 101); }},
        {"certificate longer than any import",
         [](State &s) { s.containers["keys"].encCert.assign(softtoken::kMaxCertificateSize + 1, 3); }},
        {"unknown read right", [](State &s) { s.files["data"].readRights = 0x02; }},
        {"unknown write right", [](State &s) { s.files["data"].writeRights = 0x100; }},
        {"retry limit 0", [](State &s) { s.pins[softtoken::kUserPin].maxRetries = s.pins[1].remaining = 0; }},
        {"retry limit above 255", [](State &s) { s.pins[softtoken::kAdminPin].maxRetries = 256; }},
        {"more retries left than the limit", [](State &s) { s.pins[softtoken::kAdminPin].remaining = 11; }},
        {"public key of another private key",
         [](State &s) { s.containers["keys"].signKey->y = s.containers["keys"].encKey->y; }},
        {"private key 0", [](State &s) { s.containers["keys"].encKey->privateKey.fill(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        State state = base;
        // Each change is applied to a copy of the base and sealed with a valid check value, so
        // only the content is wrong.
        c.change(state);
        EXPECT_FALSE(softtoken::parseTokenState(softtoken::serializeTokenState(state), &parsed));
    }
}

TEST_F(TokenTest, StateWithImpossibleRetryLimitAnswersFileError) {
    Session s;
    ASSERT_TRUE(s.ok());
    softtoken::TokenState state = loadState(env);
    // A retry limit of 0, with none remaining, is a state no call leaves behind.
    state.pins[softtoken::kUserPin].maxRetries = 0;
    state.pins[softtoken::kUserPin].remaining = 0;
    storeState(env, state);
    ULONG max = 0, remaining = 0;
    BOOL isDefault = FALSE;
    EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remaining, &isDefault), SAR_FILEERR);
}

// The state directory is private to its owner: one left open to others is
// closed by the process that owns it before anything in it is used.
TEST_F(TokenTest, StateDirOpenToOthersIsMadePrivate) {
    // The directory is opened to everyone before the session connects; the mode check below shows
    // the token reset it to 0700.
    ASSERT_EQ(chmod(env.stateDir().c_str(), 0777), 0);
    Session s;
    ASSERT_TRUE(s.ok());
    struct stat st {};
    ASSERT_EQ(stat(env.stateDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Another user's state directory is refused whatever its mode (its owner
// may open it to others again at any time) and left as it is.
TEST_F(TokenTest, StateDirOfAnotherUserIsRefused) {
    // Giving the directory to another owner needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the directory away";
    for (const mode_t mode : {0700, 0750, 0770}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(chown(env.stateDir().c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(env.stateDir().c_str(), mode), 0);
        DEVHANDLE dev = nullptr;
        // The connection is refused as `SAR_DEVICE_REMOVED` whatever the mode, and the mode is not
        // tightened as it is for the process's own directory.
        EXPECT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_DEVICE_REMOVED);
        struct stat st {};
        ASSERT_EQ(stat(env.stateDir().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << "another user's directory is left as it is";
        // Ownership goes back to root, the running user here, so that the final connect sees its
        // own user's directory.
        ASSERT_EQ(chown(env.stateDir().c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chmod(env.stateDir().c_str(), 0700), 0);
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_OK) << "its own user's directory serves again";
    SKF_DisConnectDev(dev);
}

namespace {

// A place outside the state directory that links may point to.
struct Outside {
    // A temporary directory outside the state directory, created for each case and holding the
    // targets of the links.
    testsupport::TempDir dir{"es3000gm-outside"};
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
};

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Symbolic links in the state directory, or in its place, are never
// followed: what they point to is neither read nor written.
TEST(SoftTokenFiles, LinksInTheStateDirAreNeverFollowed) {
    const struct {
        const char *what;
        // Replaces something by a link into outside (a token is inserted);
        // then checks the token's answers and what lies outside.
        std::function<void(const testsupport::SoftTokenEnv &, const Outside &)> run;
    } cases[] = {
        {"the state directory itself",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // The state directory is reached only through a link, and the connection is refused.
             // The variable is restored afterwards so the environment's cleanup sees its real
             // directory.
             ASSERT_EQ(symlink(env.stateDir().c_str(), out.path("link").c_str()), 0);
             setenv("ES3000GM_STATE_DIR", out.path("link").c_str(), 1);
             DEVHANDLE dev = nullptr;
             EXPECT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_DEVICE_REMOVED);
             setenv("ES3000GM_STATE_DIR", env.stateDir().c_str(), 1);
         }},
        {"the control file",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // The linked control file holds a fault line for `SKF_GenRandom`; the call still
             // succeeding shows the link's target was not read.
             std::ofstream(out.path("control")) << "fault SKF_GenRandom 167772161 5 result\n";
             ASSERT_EQ(symlink(out.path("control").c_str(), softtoken::controlFileOf(env.stateDir()).full().c_str()),
                       0);
             Session s;
             ASSERT_TRUE(s.ok());
             BYTE random[8];
             EXPECT_EQ(SKF_GenRandom(s.dev, random, sizeof random), SAR_OK);
         }},
        {"the state file",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // The real state file is moved outside and linked back. Connecting still works, but
             // opening the application needs the state and reports `SAR_FILEERR`.
             ASSERT_EQ(rename(stateFile(env).c_str(), out.path("state").c_str()), 0);
             ASSERT_EQ(symlink(out.path("state").c_str(), stateFile(env).c_str()), 0);
             DEVHANDLE dev = nullptr;
             ASSERT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_OK);
             HAPPLICATION app = nullptr;
             EXPECT_EQ(SKF_OpenApplication(dev, S(kApp), &app), SAR_FILEERR);
             SKF_DisConnectDev(dev);
         }},
        {"the tokens directory",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // A linked tokens directory makes the device unavailable.
             const std::string tokens = softtoken::tokensDirOf(env.stateDir()).full();
             ASSERT_EQ(rename(tokens.c_str(), out.path("tokens").c_str()), 0);
             ASSERT_EQ(symlink(out.path("tokens").c_str(), tokens.c_str()), 0);
             DEVHANDLE dev = nullptr;
             EXPECT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_DEVICE_REMOVED);
         }},
        {"the lock file",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // A dangling link in place of the lock file must make the creation fail without
             // creating its target.
             const std::string lock = softtoken::TokenPaths(env.stateDir(), kDevice).lockFile().full();
             std::remove(lock.c_str());
             ASSERT_EQ(symlink(out.path("created").c_str(), lock.c_str()), 0);
             Session s;
             EXPECT_NE(SKF_CreateFile(s.app, S("f"), 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
             EXPECT_EQ(access(out.path("created").c_str(), F_OK), -1) << "a file was made through the link";
         }},
        {"a stale temporary file",
         [](const testsupport::SoftTokenEnv &env, const Outside &out) {
             // A leftover temporary name links to an outside file; the write succeeds, the outside
             // file keeps its text, and the state file ends up a regular file, not a link.
             std::ofstream(out.path("kept")) << "kept";
             ASSERT_EQ(symlink(out.path("kept").c_str(), (stateFile(env) + ".tmp").c_str()), 0);
             Session s;
             EXPECT_EQ(SKF_CreateFile(s.app, S("f"), 1, SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT), SAR_OK);
             EXPECT_EQ(fileText(out.path("kept")), "kept");
             struct stat st {};
             ASSERT_EQ(lstat(stateFile(env).c_str(), &st), 0);
             EXPECT_TRUE(S_ISREG(st.st_mode));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own environment, token and outside directory, so nothing one case
        // breaks reaches the next.
        testsupport::SoftTokenEnv env;
        makeToken(env);
        Outside outside;
        c.run(env, outside);
    }
}
