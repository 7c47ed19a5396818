// Provisioning a token: initialise, pre-initialise, reset; the TLCP files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "skf/skf_recovery_record.h"
#include "skf/skf_token_file.h"
#include "skf_test_support.h"

namespace {

using skftest::FixtureConfig;
using skftest::kFactoryAdminPin;
using skftest::kFactoryUserPin;
using testsupport::StderrCapture;

// "<missing>" stands for any failed read, so expectations compare absent files as text too.
std::string tokenFile(const char *name) {
    std::vector<uint8_t> data;
    if (!skftest::readTokenFile(name, &data))
        return "<missing>";
    return std::string(data.begin(), data.end());
}

// The names and sizes of the token's files.
std::string tokenFileList() {
    // Needs a connected token. The listing is fetched twice: first with a null buffer for its
    // size, then into the buffer.
    HAPPLICATION app = skfHandlerSnapshot().hApp;
    ULONG size = 0;
    if (SKF_EnumFiles(app, nullptr, &size) != SAR_OK)
        return "<no list>";
    // The extra zeroed byte ensures an empty name ends the walk over the zero-separated names.
    std::vector<char> names(size + 1, '\0');
    if (SKF_EnumFiles(app, names.data(), &size) != SAR_OK)
        return "<no list>";
    std::string list;
    for (const char *name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
        std::string fileName = name;
        FILEATTRIBUTE attributes{};
        // The info call's result is ignored. A failed lookup lists the file with size 0, because
        // attributes starts value-initialised.
        SKF_GetFileInfo(app, fileName.data(), &attributes);
        // One "name size" line per file, in the token's order, so two listings compare equal only
        // if no file was added, removed or resized.
        list += fileName + " " + std::to_string(attributes.FileSize) + "\n";
    }
    return list;
}

// Gives "<missing>" when the PIN file cannot be read, otherwise the text up to its first zero
// byte.
std::string pinFileText(int type) {
    SkfBytes stored;
    if (skfReadPINFile(type, &stored) != 0)
        return "<missing>";
    return skfStoredPinText(stored);
}

ECCPUBLICKEYBLOB signingKey(int selector) {
    SkfBytes exported;
    // Exports the public key of the given selector, with 1 as the second argument. A failed export
    // is recorded but still returns a blob.
    EXPECT_EQ(skfExportPublicKey(selector, 1, &exported), 0);
    ECCPUBLICKEYBLOB blob{};
    // Copies at most one blob's worth; a shorter export leaves the rest of the blob zeroed.
    std::memcpy(&blob, exported.data(), std::min(exported.size(), sizeof blob));
    return blob;
}

// Keys compare byte for byte, padding included, so both blobs must come from signingKey.
bool sameKey(const ECCPUBLICKEYBLOB &a, const ECCPUBLICKEYBLOB &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A factory token: the application and the factory PINs, no containers.
// Connecting it stops at the user container with the device and the
// application open, which is all provisioning needs.
void connectFactoryToken() {
    StderrCapture err;
    // The factory token has no containers, so connecting stops with 0x1000 and this exact message.
    // Any other result fails setup.
    ASSERT_EQ(skfConnectDev(nullptr), 0x1000);
    ASSERT_EQ(err.take(), "ERR: open user container\n");
}

class Provisioning : public testing::Test {
protected:
    void SetUp() override {
        // The soft token is created and inserted before the connection is attempted.
        env_.createAndInsert();
        ASSERT_NO_FATAL_FAILURE(connectFactoryToken());
    }
    void TearDown() override {
        // Disconnects only when a device handle is still open.
        if (skfHandlerSnapshot().hDev != nullptr)
            (void)skfDisconnectDev();
    }

    // Declared before config_, so the token environment is constructed first.
    testsupport::SoftTokenEnv env_;
    // Supplies the configuration files that provisioning reads, with their paths and contents for
    // comparison.
    FixtureConfig config_;

    // Checks the state every successful run leaves: connected, flag clear,
    // PIN files and token PINs as given, fresh distinct key pairs.
    void expectProvisioned(const char *userPin, const char *adminPin) {
        // A single snapshot is taken, so all three handle checks see the same state.
        const SkfHandler h = skfHandlerSnapshot();
        EXPECT_NE(h.hDev, nullptr);
        EXPECT_NE(h.hUserContainer, nullptr);
        EXPECT_NE(h.hAdminContainer, nullptr);
        EXPECT_EQ(adminPinVerified(), 0);
        EXPECT_EQ(pinFileText(USER_TYPE), userPin);
        EXPECT_EQ(pinFileText(ADMIN_TYPE), adminPin);
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, userPin, nullptr), 0);
        EXPECT_EQ(skfVerifyPIN(ADMIN_TYPE, adminPin, nullptr), 0);
        // Selectors 0 and 1 must hold different key pairs after each run.
        EXPECT_FALSE(sameKey(signingKey(0), signingKey(1)));
        EXPECT_FALSE(skftest::tokenFileExists("caCertificate.crt"));
    }

    void expectCaFilesFromConfig() {
        // The three CA files, indexes 0 to 2, must match the configuration's contents.
        for (int flag = 0; flag < 3; ++flag) {
            EXPECT_EQ(tokenFile(kSkfCaFileNames[flag]), config_.caFileContents(flag)) << flag;
        }
    }

    // Stores a certificate of type 1 ("caCertificate.crt") directly.
    static void putCaCertificate(const char *adminPin) {
        // The administrator login comes first, before the file is created and written.
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, adminPin, nullptr), 0);
        HAPPLICATION app = skfHandlerSnapshot().hApp;
        std::string name = "caCertificate.crt";
        std::string pem = "type one";
        // The size 8 matches the 8 bytes of "type one" written below.
        ASSERT_EQ(SKF_CreateFile(app, name.data(), 8, 0xFF, 0x01), SAR_OK);
        ASSERT_EQ(SKF_WriteFile(app, name.data(), 0, reinterpret_cast<BYTE *>(pem.data()), 8), SAR_OK);
    }
};

TEST_F(Provisioning, InitialiseAFreshToken) {
    putCaCertificate(kFactoryAdminPin);
    StderrCapture err;
    // The arguments are the current administrator PIN, the new user PIN, the new administrator
    // PIN, the reset flag and the pre-initialise flag. Both flags at 0 means a plain
    // initialisation.
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
    EXPECT_EQ(err.take(), "");
    // getSKFInitState gives 0 once a run has written the marker, and 1 on a factory token or after
    // a reset.
    EXPECT_EQ(getSKFInitState(), 0);
    expectCaFilesFromConfig();
    expectProvisioned("11111111", "22222222");
}

// Provisioning removes the certificate of type 1 with any recovery copy of
// it that a failed recovery left behind: the next connection must not bring
// the certificate back.
TEST_F(Provisioning, TheTypeOneCertificateGoesWithItsRecoveryCopy) {
    putCaCertificate(kFactoryAdminPin);
    // A recovery record for the certificate, written as its ".rcv" copy to act as a leftover from
    // a failed recovery.
    skf_internal::RecoveryRecord older{true, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT, {'o', 'l', 'd'}};
    // value() throws if encoding fails, which aborts the test before anything is written.
    const SkfBytes copy = skf_internal::encodeRecoveryRecord(kSkfCaCertificateFile, older).value();
    ASSERT_EQ(skf_internal::writeNewTokenFile(skfHandlerSnapshot().hApp, "caCertificate.crt.rcv", copy.data(),
                                              static_cast<ULONG>(copy.size()), 0xFF, 0x01)
                  .failed,
              skf_internal::WriteStep::none);
    // The recovery's look for that copy, its ninth (after the two PIN
    // change records and six other copies), fails.
    ASSERT_EQ(env_.ctl({"fault", "SKF_GetFileInfo", "0x0A000001", "--skip", "8", "--count", "1"}), 0);
    StderrCapture err;
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
    // Other lines may be printed too, so only this one is searched for.
    EXPECT_NE(err.take().find("ERR: recover token file caCertificate.crt 0xa000001\n"), std::string::npos);
    expectProvisioned("11111111", "22222222");
    EXPECT_FALSE(skftest::tokenFileExists("caCertificate.crt.rcv"));
}

// A token that is already initialised is refused with 1 and code 1222. The keys, handles and PIN
// files stay as they were.
TEST_F(Provisioning, InitialisedTokenRefusesASecondInitialisation) {
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
    const ECCPUBLICKEYBLOB userKey = signingKey(1);
    const ECCPUBLICKEYBLOB adminKey = signingKey(0);
    const SkfHandler before = skfHandlerSnapshot();

    StderrCapture err;
    // "22222222" is the current administrator PIN, so the login succeeds before the refusal. That
    // is why the flag reads 1 afterwards.
    EXPECT_EQ(initializeSKFDevice("22222222", "33333333", "44444444", 0, 0), 1);
    EXPECT_EQ(err.take(), "failed to initialize initializeSKFDevice 1222\n");
    EXPECT_EQ(adminPinVerified(), 1);
    EXPECT_EQ(skfHandlerSnapshot().hUserContainer, before.hUserContainer);
    EXPECT_TRUE(sameKey(signingKey(1), userKey));
    EXPECT_TRUE(sameKey(signingKey(0), adminKey));
    EXPECT_EQ(pinFileText(USER_TYPE), "11111111");
    EXPECT_EQ(pinFileText(ADMIN_TYPE), "22222222");
}

// The run's modes in turn: a reset, a pre-initialisation, then a reset with both flags set.
TEST_F(Provisioning, ResetThenPreInitialiseThenReset) {
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
    const ECCPUBLICKEYBLOB initialisedKey = signingKey(1);

    // Reset: marker gone, CA files untouched (the configuration is not read),
    // the PINs and key pairs new.
    std::filesystem::remove_all(config_.base() + "/rootca");
    // The type-one certificate is stored with the current administrator PIN, so the reset must
    // remove it.
    putCaCertificate("22222222");
    {
        StderrCapture err;
        // The reset runs with the rootca configuration directory removed. Success shows that a
        // reset reads no CA file.
        ASSERT_EQ(initializeSKFDevice("22222222", "33333333", "44444444", 1, 0), 0);
        EXPECT_EQ(err.take(), "");
    }
    EXPECT_EQ(getSKFInitState(), 1);
    // The CA file written by the first initialisation is still on the token.
    EXPECT_NE(tokenFile(kSkfCaFileNames[0]), "<missing>");
    expectProvisioned("33333333", "44444444");
    EXPECT_FALSE(sameKey(signingKey(1), initialisedKey));

    // Pre-initialise: every CA file present, so none is read; no marker.
    ASSERT_EQ(initializeSKFDevice("44444444", "55555555", "66666666", 0, 1), 0);
    // Pre-initialisation leaves the marker absent, so the state stays 1.
    EXPECT_EQ(getSKFInitState(), 1);
    expectProvisioned("55555555", "66666666");

    // Reset with the pre-initialise flag also set is a reset.
    std::string marker = "YDRINIT";
    // The administrator login comes first; then the marker file is created by hand, so the reset
    // below has to remove it.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, "66666666", nullptr), 0);
    ASSERT_EQ(SKF_CreateFile(skfHandlerSnapshot().hApp, marker.data(), 8, 1, 1), SAR_OK);
    ASSERT_EQ(initializeSKFDevice("66666666", "77777777", "88888888", 1, 1), 0);
    EXPECT_EQ(getSKFInitState(), 1);
    expectProvisioned("77777777", "88888888");
}

// Pre-initialisation writes a CA file only where none exists: index 1, imported by hand, keeps its
// own contents.
TEST_F(Provisioning, PreInitialiseAddsOnlyMissingCaFiles) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    const std::string own = "already on the token";
    // Stores a CA file of type 1 ahead of provisioning, so that slot is not empty.
    ASSERT_EQ(skfImportQivCaCertificate(1, reinterpret_cast<const uint8_t *>(own.data()), static_cast<int>(own.size())),
              0);
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 1), 0);
    EXPECT_EQ(getSKFInitState(), 1);
    EXPECT_EQ(tokenFile(kSkfCaFileNames[0]), config_.caFileContents(0));
    EXPECT_EQ(tokenFile(kSkfCaFileNames[1]), own);
    EXPECT_EQ(tokenFile(kSkfCaFileNames[2]), config_.caFileContents(2));
}

// The user PIN is set anew with the administrator PIN, whatever it is and
// whatever "userPIN" holds: no try is spent on a stored copy, and a locked
// user PIN is no obstacle.
TEST(ProvisioningUserPin, AnyUserPinIsSetAnewWithTheAdministratorPin) {
    // Each case gets its own SoftTokenEnv and FixtureConfig, so every case starts from a freshly
    // created token.
    struct Case {
        const char *what;
        const char *createdUserPin;
        std::function<void()> prepare;
    };
    // Ten wrong tries, the user maximum that skfGetPINInfo reports, to lock the user PIN.
    const auto lockUserPin = [] {
        for (int i = 0; i < 10; ++i)
            (void)skfVerifyPIN(USER_TYPE, "00000000", nullptr);
    };
    // Writes a "userPIN" file holding "99999999", which the token does not accept as the user PIN.
    const auto storeStrayCopy = [] {
        ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
        SkfBytes stray(kSkfPinFileSize, 0);
        std::memcpy(stray.data(), "99999999", 8);
        ASSERT_EQ(skf_internal::writeNewTokenFile(skfHandlerSnapshot().hApp, kSkfUserPinFile, stray.data(),
                                                  kSkfPinFileSize, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT)
                      .failed,
                  skf_internal::WriteStep::none);
    };
    const Case cases[] = {
        {"a user PIN other than the factory one, no stored copy", "24242424", [] {}},
        {"a locked user PIN", kFactoryUserPin, lockUserPin},
        {"a stored copy the token refuses", kFactoryUserPin, storeStrayCopy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::SoftTokenEnv env;
        // The token is created with the case's user PIN, so provisioning cannot assume the factory
        // one.
        ASSERT_EQ(env.ctl({"create", "ES3000GM VCR 1", "--user-pin", c.createdUserPin}), 0);
        ASSERT_EQ(env.ctl({"insert", "ES3000GM VCR 1"}), 0);
        FixtureConfig config;
        ASSERT_NO_FATAL_FAILURE(connectFactoryToken());
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        StderrCapture err;
        EXPECT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
        EXPECT_EQ(err.take(), "");
        EXPECT_EQ(pinFileText(USER_TYPE), "11111111");
        ULONG maxRetries = 0;
        ULONG remaining = 0;
        EXPECT_EQ(skfGetPINInfo(USER_TYPE, &maxRetries, &remaining, nullptr), 0);
        // A full retry counter shows the PIN was set anew with the administrator PIN, not changed
        // with a stored copy.
        EXPECT_EQ(remaining, maxRetries);
        EXPECT_EQ(skfVerifyPIN(USER_TYPE, "11111111", nullptr), 0);
        (void)skfDisconnectDev();
    }
}

TEST_F(Provisioning, AnUnblockTheTokenRefusesStopsAt1274) {
    // With no --count, every SKF_UnblockPIN of the run is refused.
    ASSERT_EQ(env_.ctl({"fault", "SKF_UnblockPIN", "0x0A000001"}), 0);
    StderrCapture err;
    // The run stops with 0x2000 and code 1274.
    EXPECT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0x2000);
    EXPECT_EQ(err.take(), "failed to initialize initializeSKFDevice 1274\n");
    // The run got as far as the marker and the CA files; the user PIN and
    // its (absent) stored copy are as they were.
    EXPECT_EQ(getSKFInitState(), 0);
    // No stored user PIN file was written, and the factory user PIN still logs in.
    EXPECT_EQ(pinFileText(USER_TYPE), "<missing>");
    EXPECT_FALSE(skftest::tokenFileExists("userPIN.rcv"));
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), 0);
}

TEST(ConfigDirectorySetting, DefaultsAndOverride) {
    {
        // With the variable unset, both directories fall back to the built-in base.
        skftest::ScopedEnv dir(kSkfConfigDirEnv, nullptr);
        EXPECT_EQ(skfRootCaDirectory(), "/etc/qiv-corvane-test/third_party/rootca/");
        EXPECT_EQ(skfTlcpDirectory(), "/etc/qiv-corvane-test/third_party/tlcp/");
    }
    // With the variable set, both directories are built from it with a trailing slash: "/tmp/x"
    // gives "/tmp/x/rootca/".
    skftest::ScopedEnv dir(kSkfConfigDirEnv, "/tmp/x");
    EXPECT_EQ(skfRootCaDirectory(), "/tmp/x/rootca/");
    EXPECT_EQ(skfTlcpDirectory(), "/tmp/x/tlcp/");
}

// A wrong current administrator PIN stops the run with 0x2000 and code 1203. The state stays 1, so
// no marker was written.
TEST_F(Provisioning, WrongAdminPinStopsAt1203) {
    StderrCapture err;
    EXPECT_EQ(initializeSKFDevice("00000000", "11111111", "22222222", 0, 0), 0x2000);
    EXPECT_EQ(err.take(), "failed to initialize initializeSKFDevice 1203\n");
    EXPECT_EQ(getSKFInitState(), 1);
}

// Every CA file the run is going to write is read and checked before the
// token changes: a bad last one leaves the token as it was.
TEST_F(Provisioning, ABadCaConfigurationFileLeavesTheTokenAsItWas) {
    // The last of the three CA files is the one spoiled, and it is restored after each case.
    const std::string last = config_.caFilePath(2);
    const std::string lastText = config_.caFileContents(2);
    struct Case {
        const char *what;
        std::function<void()> spoil;
        std::string readerLine;
    };
    // An empty or missing file prints no reader line. A directory gets the "not a regular file"
    // line from the reader.
    const Case cases[] = {
        {"empty", [&] { std::ofstream truncate(last, std::ios::trunc); }, ""},
        {"missing", [&] { std::filesystem::remove(last); }, ""},
        {"a directory",
         [&] {
             std::filesystem::remove(last);
             std::filesystem::create_directory(last);
         },
         "ERR: " + last + " is not a regular file, not read\n"},
    };
    // A listing taken before any run, compared after each failed run to show the token did not
    // change.
    const std::string before = tokenFileList();
    // Both plain initialisation and pre-initialisation must refuse the bad file with 1 and code
    // 1123.
    for (const int preInit : {0, 1}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (preInit != 0 ? ", pre-initialise" : ", initialise"));
            c.spoil();
            StderrCapture err;
            EXPECT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, preInit), 1);
            EXPECT_EQ(err.take(), c.readerLine + "failed to initialize " + last + " importYDRCertificate 1123\n");
            EXPECT_EQ(tokenFileList(), before);
            // remove_all also removes the directory case before the original text is written back.
            std::filesystem::remove_all(last);
            std::ofstream(last) << lastText;
        }
    }
    EXPECT_EQ(getSKFInitState(), 1);
    // With the file good again the run goes through.
    ASSERT_EQ(initializeSKFDevice(kFactoryAdminPin, "11111111", "22222222", 0, 0), 0);
    expectCaFilesFromConfig();
}

TEST_F(Provisioning, ImportTlcpFilesWritesTheThreeFiles) {
    {
        StderrCapture err;
        // A wrong administrator PIN is refused with 0x2000 and code 1169.
        EXPECT_EQ(import_TLCP_files("00000000"), 0x2000);
        EXPECT_EQ(err.take(), "failed to import_TLCP_files 1169\n");
    }
    EXPECT_EQ(import_TLCP_files(kFactoryAdminPin), 0);
    for (int type = 1; type <= 3; ++type) {
        // TLCP file types 1 to 3 map to the name table's indexes 0 to 2.
        EXPECT_EQ(tokenFile(kSkfTlcpFileNames[type - 1]), config_.tlcpFileContents(type));
    }
    // New key and certificate with a bad CA file: every file is checked
    // before the first is written, so the token keeps all three.
    std::ofstream(config_.tlcpFilePath(1), std::ios::trunc) << "another key";
    // Files 1 and 2 get new contents, and file 3 is removed, so only the last check fails.
    std::ofstream(config_.tlcpFilePath(2), std::ios::trunc) << "another certificate";
    std::filesystem::remove(config_.tlcpFilePath(3));
    const std::string before = tokenFileList();
    std::string written[3];
    for (int type = 1; type <= 3; ++type)
        written[type - 1] = tokenFile(kSkfTlcpFileNames[type - 1]);
    StderrCapture err;
    // The run fails with 1 and code 1147, naming the missing third file. The listing and all three
    // files on the token stay as they were.
    EXPECT_EQ(import_TLCP_files(kFactoryAdminPin), 1);
    EXPECT_EQ(err.take(), "failed to " + config_.tlcpFilePath(3) + " importTLCPFiles 1147\n");
    EXPECT_EQ(tokenFileList(), before);
    for (int type = 1; type <= 3; ++type) {
        EXPECT_EQ(tokenFile(kSkfTlcpFileNames[type - 1]), written[type - 1]) << type;
    }
}

// readWholeFile tells a missing file (no value) from an empty one (an empty string). It keeps
// embedded zero bytes, and it refuses a null path and a directory.
TEST(ReadWholeFile, ReadsContentsAndTellsMissingFromEmpty) {
    testsupport::TempDir dir;
    dir.write("empty", "");
    dir.write("text", std::string("ab\0c", 4));
    EXPECT_FALSE(readWholeFile((dir.path() + "/missing").c_str()).has_value());
    const auto empty = readWholeFile((dir.path() + "/empty").c_str());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    // Even an empty result gives a zero-terminated c_str().
    EXPECT_EQ(empty->c_str()[0], '\0');
    const auto text = readWholeFile((dir.path() + "/text").c_str());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::string("ab\0c", 4));
    EXPECT_FALSE(readWholeFile(nullptr).has_value());
    EXPECT_FALSE(readWholeFile(dir.path().c_str()).has_value());
}

// Runs `call` on a thread; one still blocked after a few seconds (on a
// FIFO at `path`) is released by opening the path for writing, and
// reported as blocked.
template <class Result>
struct TimedCall {
    // Set only when the call was still running after the 5-second wait.
    bool blocked = false;
    Result result{};
    // Everything the call printed to stderr, collected by the capture.
    std::string printed;
};

template <class Call>
auto callWithTimeout(const std::string &path, Call call) {
    // The capture starts before the thread does, so the call's stderr output is collected.
    TimedCall<decltype(call())> timed;
    StderrCapture err;
    std::promise<decltype(call())> done;
    auto answer = done.get_future();
    // The thread captures by reference; joining it before return keeps those references valid.
    std::thread caller([&] { done.set_value(call()); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        timed.blocked = true;
        // Opening a FIFO for non-blocking write succeeds only when a reader has it open. The open
        // and close then release a call blocked opening the FIFO to read.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
    }
    caller.join();
    // The future is read only after the join, so it is always ready by then.
    timed.result = answer.get();
    timed.printed = err.take();
    return timed;
}

auto readWithTimeout(const std::string &path) {
    // The lambda captures path by reference; callWithTimeout joins its thread before returning, so
    // path is still in scope.
    return callWithTimeout(path, [&] { return readWholeFile(path.c_str()); });
}

void makeSparseFile(const std::string &path, off_t size) {
    // ftruncate sets the length without writing data, so large test files cost no disk space.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(ftruncate(fd, size), 0) << path;
    close(fd);
}

TEST(ReadWholeFile, RefusesWhatIsNotABoundedRegularFileWithoutBlocking) {
    testsupport::TempDir dir;
    const std::string target = dir.write("target", "text");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string subdirectory = dir.file("directory");
    ASSERT_EQ(mkdir(subdirectory.c_str(), 0700), 0);
    const std::string overLimit = dir.file("over-limit");
    // One byte more than kMaxWholeFileBytes, the smallest size the reader refuses.
    ASSERT_NO_FATAL_FAILURE(makeSparseFile(overLimit, static_cast<off_t>(kMaxWholeFileBytes) + 1));
    const std::string overTwoGiB = dir.file("over-2GiB");
    // 2^31 + 1 = 2147483649 bytes, one past the largest signed 32-bit value. The message must
    // print that size in full.
    ASSERT_NO_FATAL_FAILURE(makeSparseFile(overTwoGiB, (off_t{1} << 31) + 1));

    const std::string limit = std::to_string(kMaxWholeFileBytes);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {fifo, "ERR: " + fifo + " is not a regular file, not read\n"},
        {link, "ERR: " + link + " is a symbolic link, not read\n"},
        {subdirectory, "ERR: " + subdirectory + " is not a regular file, not read\n"},
        {overLimit, "ERR: " + overLimit + " has " + std::to_string(kMaxWholeFileBytes + 1) + " bytes, more than the " +
                        limit + " a token file may hold\n"},
        {overTwoGiB,
         "ERR: " + overTwoGiB + " has 2147483649 bytes, more than the " + limit + " a token file may hold\n"},
    };
    for (const auto &c : cases) {
        // Each case must fail without blocking, print exactly its message, and return no value.
        const auto read = readWithTimeout(c.path);
        EXPECT_FALSE(read.blocked) << c.path;
        EXPECT_FALSE(read.result.has_value()) << c.path;
        EXPECT_EQ(read.printed, c.message);
    }
}

TEST(ReadWholeFile, TakesARegularFileUpToTheLimit) {
    testsupport::TempDir dir;
    const std::string atLimit = dir.file("at-limit");
    // A file of exactly kMaxWholeFileBytes is accepted. Being sparse, it reads back as that many
    // zero bytes.
    ASSERT_NO_FATAL_FAILURE(makeSparseFile(atLimit, static_cast<off_t>(kMaxWholeFileBytes)));
    const auto read = readWithTimeout(atLimit);
    ASSERT_TRUE(read.result.has_value());
    EXPECT_EQ(*read.result, std::string(kMaxWholeFileBytes, '\0'));
    EXPECT_EQ(read.printed, "");
}

TEST_F(Provisioning, ConfiguredFilesThatAreRefusedWriteNothing) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, kFactoryAdminPin, nullptr), 0);
    // The first configured CA file is replaced by a FIFO, which must be refused without blocking
    // on a missing writer.
    const std::string fifo = config_.caFilePath(0);
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The first configured TLCP file is made too large to read.
    const std::string oversize = config_.tlcpFilePath(1);
    ASSERT_NO_FATAL_FAILURE(makeSparseFile(oversize, (off_t{1} << 31) + 1));
    {
        const auto import = callWithTimeout(fifo, [&] { return importYDRCertificate(fifo.c_str(), 0, 0); });
        EXPECT_FALSE(import.blocked);
        EXPECT_EQ(import.result, 1);
        // The reader's refusal comes first, followed by the import's own failure line with code
        // 1123.
        EXPECT_EQ(import.printed, "ERR: " + fifo + " is not a regular file, not read\nfailed to initialize " + fifo +
                                      " importYDRCertificate 1123\n");
    }
    {
        StderrCapture err;
        // The oversize file is refused with the reader's size message, and importTLCPFiles returns
        // 1 with code 1147.
        EXPECT_EQ(importTLCPFiles(oversize.c_str(), 1), 1);
        EXPECT_EQ(err.take(), "ERR: " + oversize + " has 2147483649 bytes, more than the " +
                                  std::to_string(kMaxWholeFileBytes) + " a token file may hold\nfailed to " + oversize +
                                  " importTLCPFiles 1147\n");
    }
    // Neither refused file was written to the token.
    EXPECT_EQ(tokenFile(kSkfCaFileNames[0]), "<missing>");
    EXPECT_EQ(tokenFile(kSkfTlcpFileNames[0]), "<missing>");
}

}  // namespace
