// Connection, enumeration, device information and state, device events,
// and what every operation does while the layer is not connected.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "skf_test_support.h"

namespace {

using skftest::ConnectedToken;
using testsupport::StderrCapture;

// Checks that all four handles of the record are set, as a complete connect leaves them; a connect
// that stops part way leaves some of them null.
void expectAllHandlesSet(const SkfHandler &h) {
    EXPECT_NE(h.hDev, nullptr);
    EXPECT_NE(h.hApp, nullptr);
    EXPECT_NE(h.hUserContainer, nullptr);
    EXPECT_NE(h.hAdminContainer, nullptr);
}

// Connecting again over a live connection succeeds, prints nothing, leaves a full set of handles
// and resets the administrator flag to 0, even though the PIN was verified.
TEST_F(ConnectedToken, ConnectWithNullOpensDefaultDeviceAndClearsAdminFlag) {
    expectAllHandlesSet(skfHandlerSnapshot());
    // The PIN is verified first so that the flag is 1 and the reconnect's clearing of it shows.
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    ASSERT_EQ(adminPinVerified(), 1);

    // StderrCapture collects what the layer prints, and take() returns it; an empty string means
    // the reconnect logged nothing.
    StderrCapture err;
    EXPECT_EQ(skfConnectDev(nullptr), 0);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(adminPinVerified(), 0);
    expectAllHandlesSet(skfHandlerSnapshot());
}

// A 257-character name is refused with 0x1001 before any token call, so the administrator flag
// stays 1 and all four handles compare equal to the snapshot taken before.
TEST_F(ConnectedToken, NameOf257CharactersIsRefusedAndChangesNothing) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    const SkfHandler before = skfHandlerSnapshot();
    const std::string name(257, 'n');

    StderrCapture err;
    EXPECT_EQ(skfConnectDev(name.c_str()), 0x1001);
    EXPECT_EQ(err.take(), "ERR: devname length: 257\n");
    EXPECT_EQ(adminPinVerified(), 1);
    const SkfHandler after = skfHandlerSnapshot();
    EXPECT_EQ(after.hDev, before.hDev);
    EXPECT_EQ(after.hApp, before.hApp);
    EXPECT_EQ(after.hUserContainer, before.hUserContainer);
    EXPECT_EQ(after.hAdminContainer, before.hAdminContainer);
}

TEST_F(ConnectedToken, NameOf256CharactersIsPassedOnWhole) {
    // Not a known token: the token library answers, the layer does not
    // refuse the length.
    const std::string name(256, 'n');
    // With 256 characters the layer goes on to the token library, which does not know the name:
    // the result is 7 with the connect line, which places the length limit between 256 and 257.
    StderrCapture err;
    EXPECT_EQ(skfConnectDev(name.c_str()), 7);
    EXPECT_EQ(err.take(), "ERR: connect dev\n");
}

// Unlike the over-long name, an unknown reader tears down the old connection: result 7, the
// administrator flag cleared and all four handles null.
TEST_F(ConnectedToken, UnknownDeviceGivesNotConnectedAndClearsHandles) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    StderrCapture err;
    EXPECT_EQ(skfConnectDev("no such reader"), 7);
    EXPECT_EQ(err.take(), "ERR: connect dev\n");
    EXPECT_EQ(adminPinVerified(), 0);
    const SkfHandler h = skfHandlerSnapshot();
    EXPECT_EQ(h.hDev, nullptr);
    EXPECT_EQ(h.hApp, nullptr);
    EXPECT_EQ(h.hUserContainer, nullptr);
    EXPECT_EQ(h.hAdminContainer, nullptr);
}

// Each case makes one later connect step fail (--count 1 fails only the next call of that
// function). The connect gives 0x1000, and the handles show how far it got: the device handle is
// set in every case, the application only when the failure comes after opening it, the user
// container only when locking fails. For SKF_OpenContainer: hApp set, hUserContainer null.
TEST_F(ConnectedToken, ConnectStopsAtTheFirstFailingStep) {
    struct Case {
        const char *function;
        const char *message;
        bool appSet;
        bool userSet;
    };
    const Case cases[] = {
        {"SKF_OpenApplication", "ERR: open app\n", false, false},
        {"SKF_OpenContainer", "ERR: open user container\n", true, false},
        {"SKF_LockDev", "ERR: lock dev\n", true, true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(env_.ctl({"fault", c.function, "0x0A000001", "--count", "1"}), 0);
        StderrCapture err;
        EXPECT_EQ(skfConnectDev(nullptr), 0x1000) << c.function;
        EXPECT_EQ(err.take(), c.message);
        const SkfHandler h = skfHandlerSnapshot();
        EXPECT_NE(h.hDev, nullptr);
        EXPECT_EQ(h.hApp != nullptr, c.appSet) << c.function;
        EXPECT_EQ(h.hUserContainer != nullptr, c.userSet) << c.function;
        // The fault is cleared and the device disconnected so that each case starts from the same
        // unconnected state.
        ASSERT_EQ(env_.ctl({"fault", "clear"}), 0);
        ASSERT_EQ(skfDisconnectDev(), 0);
    }
}

// The list holds each name ended by a NUL, then one more NUL: the one token "ES3000GM VCR 1" gives
// 14 characters and two NULs, 16 bytes. The string is built with an explicit length because the
// literal holds NULs.
TEST_F(ConnectedToken, EnumDevListsPresentTokens) {
    std::vector<char> list;
    ASSERT_EQ(skfEnumDev(&list), 0);
    const std::string expected("ES3000GM VCR 1\0\0", 16);
    EXPECT_EQ(std::string(list.begin(), list.end()), expected);
}

// With no token present the result is 1, nothing is printed, and the caller's vector keeps its
// former contents.
TEST_F(ConnectedToken, EnumDevWithoutTokenGivesOneSilently) {
    ASSERT_EQ(env_.ctl({"remove", "ES3000GM VCR 1"}), 0);
    std::vector<char> list{'k', 'e', 'p', 't'};
    StderrCapture err;
    EXPECT_EQ(skfEnumDev(&list), 1);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(std::string(list.begin(), list.end()), "kept");
}

// --skip 1 lets the first SKF_EnumDev call pass and fails the second; then a line is printed and
// the list is emptied, unlike the case with no token.
TEST_F(ConnectedToken, EnumDevFailingAfterTheSizeQueryEmptiesTheList) {
    ASSERT_EQ(env_.ctl({"fault", "SKF_EnumDev", "0x0A000001", "--skip", "1", "--count", "1"}), 0);
    std::vector<char> list{'k', 'e', 'p', 't'};
    StderrCapture err;
    EXPECT_EQ(skfEnumDev(&list), 1);
    EXPECT_EQ(err.take(), "ERR: enum dev\n");
    EXPECT_TRUE(list.empty());
}

// A connected token reports a non-empty manufacturer and state 1; a failing SKF_GetDevInfo gives
// 0x1000, and after the token is removed the state is 0.
TEST_F(ConnectedToken, DevInfoAndDevState) {
    DEVINFO info{};
    EXPECT_EQ(skfGetDevInfo(&info), 0);
    EXPECT_NE(info.Manufacturer[0], '\0');
    EXPECT_EQ(skfGetDevState(), 1);

    ASSERT_EQ(env_.ctl({"fault", "SKF_GetDevInfo", "0x0A000001"}), 0);
    EXPECT_EQ(skfGetDevInfo(&info), 0x1000);

    ASSERT_EQ(env_.ctl({"remove", "ES3000GM VCR 1"}), 0);
    EXPECT_EQ(skfGetDevState(), 0);
}

// A disconnect clears the handles but, unlike a connect, keeps the administrator flag at 1; a
// second disconnect finds no connection and gives 7.
TEST_F(ConnectedToken, DisconnectClearsHandlesButKeepsAdminFlag) {
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    EXPECT_EQ(skfDisconnectDev(), 0);
    EXPECT_EQ(adminPinVerified(), 1);
    EXPECT_EQ(skfHandlerSnapshot().hDev, nullptr);
    EXPECT_EQ(skfHandlerSnapshot().hApp, nullptr);
    EXPECT_EQ(skfDisconnectDev(), 7);
}

// When the token refuses the disconnect, the result is 1, nothing is printed and all four handles
// stay set.
TEST_F(ConnectedToken, FailedDisconnectKeepsTheHandles) {
    ASSERT_EQ(env_.ctl({"fault", "SKF_DisConnectDev", "0x0A000001", "--count", "1"}), 0);
    StderrCapture err;
    EXPECT_EQ(skfDisconnectDev(), 1);
    EXPECT_EQ(err.take(), "");
    expectAllHandlesSet(skfHandlerSnapshot());
}

// Selector 0 picks the administrator container; each other value tried (1, 2, -1) picks the user
// container, and both give null once disconnected.
TEST_F(ConnectedToken, AssertHandleSelectsByContainerSelector) {
    const SkfHandler h = skfHandlerSnapshot();
    EXPECT_EQ(assertHandle(0), h.hAdminContainer);
    for (int selector : {1, 2, -1})
        EXPECT_EQ(assertHandle(selector), h.hUserContainer);
    ASSERT_EQ(skfDisconnectDev(), 0);
    EXPECT_EQ(assertHandle(0), nullptr);
    EXPECT_EQ(assertHandle(1), nullptr);
}

using WaitResult = std::pair<int, std::optional<std::string>>;

// Runs skfWaitForDevEvent on its own thread with the second argument 0, a wait; the name starts as
// "before" so the result shows whether the wait wrote it. It returns the event code and the name
// as left.
std::future<WaitResult> waitInBackground() {
    return std::async(std::launch::async, [] {
        std::optional<std::string> name = std::string("before");
        const int event = skfWaitForDevEvent(&name, 0);
        return WaitResult(event, name);
    });
}

// For an event that should come at once; the 20-second bound turns a hang into a failed
// expectation before get().
WaitResult waitNow() {
    auto pending = waitInBackground();
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return pending.get();
}

// Event 1 is an insertion and 2 a removal, each with the token's name. The 200 ms sleeps let the
// background wait start before the token is removed or inserted, so the change reaches that wait.
TEST_F(ConnectedToken, WaitReportsInsertionAndRemoval) {
    // The first wait of a process reports the token already inserted.
    EXPECT_EQ(waitNow(), WaitResult(1, "ES3000GM VCR 1"));

    auto removal = waitInBackground();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(env_.ctl({"remove", "ES3000GM VCR 1"}), 0);
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(removal.get(), WaitResult(2, "ES3000GM VCR 1"));

    auto insertion = waitInBackground();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(env_.ctl({"insert", "ES3000GM VCR 1"}), 0);
    ASSERT_EQ(insertion.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(insertion.get(), WaitResult(1, "ES3000GM VCR 1"));
}

// The first wait takes the report of the token already inserted, so the next one blocks. A cancel
// (second argument 1) gives 0 and leaves its own name alone; the pending wait ends with 3 and its
// name set to nullopt.
TEST_F(ConnectedToken, CancelEndsAPendingWaitWithoutTouchingTheName) {
    ASSERT_EQ(waitNow().first, 1);  // the token already inserted
    auto pending = waitInBackground();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::optional<std::string> untouched = std::string("mine");
    EXPECT_EQ(skfWaitForDevEvent(&untouched, 1), 0);
    EXPECT_EQ(untouched, std::optional<std::string>("mine"));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(pending.get(), WaitResult(3, std::nullopt));
    // Cancelling needs no name at all.
    EXPECT_EQ(skfWaitForDevEvent(nullptr, 1), 0);
}

// A cancel the token refuses gives 3.
TEST_F(ConnectedToken, FailedCancelGivesThree) {
    ASSERT_EQ(env_.ctl({"fault", "SKF_CancelWaitForDevEvent", "0x0A000001", "--count", "1"}), 0);
    EXPECT_EQ(skfWaitForDevEvent(nullptr, 1), 3);
}

// While a handle an operation needs is unset, the token is not asked: each
// such operation answers 7, a code no token failure maps to.
TEST(NotConnected, OperationsNeedingHandlesGiveSevenWithoutCallingTheToken) {
    // Connect, verify the administrator PIN, then disconnect: the handles are null while the
    // administrator flag stays 1, so an operation that checks the flag is not stopped by it here.
    testsupport::SoftTokenEnv env;
    env.createAndInsert();
    ASSERT_NO_FATAL_FAILURE(skftest::addModuleContainers());
    ASSERT_EQ(skfConnectDev(nullptr), 0);
    ASSERT_EQ(skfVerifyPIN(ADMIN_TYPE, skftest::kFactoryAdminPin, nullptr), 0);
    ASSERT_EQ(skfDisconnectDev(), 0);
    ASSERT_EQ(adminPinVerified(), 1);

    uint8_t bytes[32] = {};
    ECCPUBLICKEYBLOB pub{};
    ECCPRIVATEKEYBLOB priv{};
    ECCSIGNATUREBLOB sig{};
    ECCCIPHERBLOB cipherBlob{};
    ENVELOPEDKEYBLOB envelope{};
    DEVINFO info{};
    SkfBytes out;
    HANDLE handle = nullptr;
    ULONG retries = 0;
    // Each operation gets arguments it would pass on to the token; every one must give 7 and print
    // nothing.
    const std::pair<const char *, std::function<int()>> operations[] = {
        {"skfGetDevInfo", [&] { return skfGetDevInfo(&info); }},
        {"skfDisconnectDev", [&] { return skfDisconnectDev(); }},
        {"skfReadPINFile", [&] { return skfReadPINFile(USER_TYPE, &out); }},
        {"skfVerifyPIN", [&] { return skfVerifyPIN(USER_TYPE, "12345678", &retries); }},
        {"skfChangePIN", [&] { return skfChangePIN(USER_TYPE, "1", "2", &retries); }},
        {"skfUnblockPIN", [&] { return skfUnblockPIN("1", "2", &retries); }},
        {"skfGetPINInfo", [&] { return skfGetPINInfo(USER_TYPE, nullptr, nullptr, nullptr); }},
        {"skfGenRandom", [&] { return skfGenRandom(bytes, sizeof bytes); }},
        {"skfGenSM2SignKeyPair", [&] { return skfGenSM2SignKeyPair(1, &pub); }},
        {"skfSM2SignData", [&] { return skfSM2SignData(1, bytes, 32, &sig); }},
        {"skfSM2VerifyData", [&] { return skfSM2VerifyData(1, bytes, 32, &sig); }},
        {"skfExportPublicKey", [&] { return skfExportPublicKey(1, 1, &out); }},
        {"skfExtSM2Encrypt", [&] { return skfExtSM2Encrypt(&pub, bytes, 32, &out); }},
        {"skfExtSM2Sign", [&] { return skfExtSM2Sign(&priv, bytes, 32, &sig); }},
        {"skfExtSM2Verify", [&] { return skfExtSM2Verify(&pub, bytes, 32, &sig); }},
        {"skfExtSM2Decrypt", [&] { return skfExtSM2Decrypt(&priv, &cipherBlob, &out); }},
        {"skfImportSM2KeyPair", [&] { return skfImportSM2KeyPair(1, &envelope); }},
        {"skfExportSessionKey", [&] { return skfExportSessionKey(1, SGD_SM4_ECB, &pub, &cipherBlob, &handle); }},
        {"skfImportSessionKey", [&] { return skfImportSessionKey(1, SGD_SM4_ECB, bytes, 32, &handle); }},
        {"skfSM3Init", [&] { return skfSM3Init(nullptr, nullptr, 0, &handle); }},
        {"skfSetSymmKey", [&] { return skfSetSymmKey(bytes, &handle); }},
        {"skfImportQivCaCertificate", [&] { return skfImportQivCaCertificate(0, bytes, 4); }},
        {"skfImportTLCPFile", [&] { return skfImportTLCPFile(1, bytes, 4); }},
        {"skfExportTLCPFile", [&] { return skfExportTLCPFile(1, &out); }},
        {"skfImportCertificate", [&] { return skfImportCertificate(1, 2, bytes, 4); }},
        {"skfExportCertificate", [&] { return skfExportCertificate(1, 1, &out); }},
        {"getSKFInitState", [&] { return getSKFInitState(); }},
        {"initializeSKFDevice", [&] { return initializeSKFDevice("1", "2", "3", 0, 0); }},
    };
    for (const auto &[name, operation] : operations) {
        StderrCapture err;
        EXPECT_EQ(operation(), 7) << name;
        EXPECT_EQ(err.take(), "") << name;
    }
}

// Here a null key, hash or MAC handle is passed in; each of these operations refuses it with 1
// rather than 7, and prints nothing.
TEST(NotConnected, ZeroKeyHashMacAndCloseHandlesAreRefusedWithOne) {
    uint8_t data[16] = {};
    uint8_t output[64] = {};
    ULONG outLength = sizeof output;
    BLOCKCIPHERPARAM param{};
    HANDLE mac = nullptr;
    SkfBytes out;
    const std::pair<const char *, std::function<int()>> operations[] = {
        {"skfEncryptInit", [&] { return skfEncryptInit(nullptr, param); }},
        {"skfEncryptUpdate", [&] { return skfEncryptUpdate(nullptr, data, 16, output, &outLength); }},
        {"skfEncryptFinal", [&] { return skfEncryptFinal(nullptr, output, &outLength); }},
        {"skfDecryptInit", [&] { return skfDecryptInit(nullptr, param); }},
        {"skfDecryptUpdate", [&] { return skfDecryptUpdate(nullptr, data, 16, output, &outLength); }},
        {"skfDecryptFinal", [&] { return skfDecryptFinal(nullptr, output, &outLength); }},
        {"skfSM3Update", [&] { return skfSM3Update(nullptr, data, 16); }},
        {"skfSM3Final", [&] { return skfSM3Final(nullptr, &out); }},
        {"skfMacInit", [&] { return skfMacInit(nullptr, &param, &mac); }},
        {"skfMacUpdate", [&] { return skfMacUpdate(nullptr, data, 16); }},
        {"skfMacFinal", [&] { return skfMacFinal(nullptr, &out); }},
        {"skfCloseHandle", [&] { return skfCloseHandle(nullptr); }},
    };
    for (const auto &[name, operation] : operations) {
        StderrCapture err;
        EXPECT_EQ(operation(), 1) << name;
        EXPECT_EQ(err.take(), "") << name;
    }
}

}  // namespace
