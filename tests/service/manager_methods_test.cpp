// The Manager object over the bus, driven as an administrator's client
// drives it: a session, the administrator PIN, a session key generated in
// the token and unwrapped with the client's own SM2 key, and PINs sent
// encrypted under that key.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "admin_session.h"
#include "daemon_test_util.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace managertest;
using bustest::kTestAdminPin;
using bustest::kTestUserPin;

constexpr int kMaxRetries = 10;
constexpr uint32_t kUnknownSid = 999;

TEST(ManagerMethodsTest, AnAdministratorInitialisesAndResetsTheToken) {
    auto harness = startWithToken(TokenSetup::PreInitialised, YdrInit);
    auto &client = harness->mainClient();
    const ClientSm2Key wrapKey;
    ASSERT_TRUE(wrapKey.ok());
    ClientSession admin;
    ASSERT_NO_FATAL_FAILURE(openVerified(client, 0, kTestAdminPin, &admin));

    // Until the token is initialised only Initialize (and the certificate
    // export) of these are served.
    const std::string unavailable = "[YDR:AUTH] ydr unavailable, status:2\n";
    const std::vector<uint8_t> some(16, 1);
    expectError(changePin(client, admin.sid, 0, some, some).call, 8, "ChangePIN");
    expectError(unlockUser(client, admin.sid, some, some).call, 8, "UnlockUser");
    expectError(changeSessionTimeout(client, admin.sid, 60), 8, "ChangeSessionTimeout");
    expectError(importCertificate(client, admin.sid, 2, "text"), 8, "Certificate.Import");
    EXPECT_EQ(harness->auditCount(unavailable), 4);
    expectError(exportCertificate(client, admin.sid, 2).call, 1, "Certificate.Export (no certificate yet)");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] certificate export failed(1)\n"), 1);
    expectError(changeRetryCount(client, admin.sid), 3, "ChangeRetryCount");

    // Before a session key exists nothing decrypts.
    expectError(initialize(client, admin.sid, false, some, some, some), 1, "Initialize without a session key");
    EXPECT_TRUE(harness->waitStderr("pin decrypt failed: 1\n"));

    // Initialise: YdrInit to YdrWork, with new PINs.
    ASSERT_NO_FATAL_FAILURE(newSessionKey(client, wrapKey, &admin));
    const CallResult initialised = initialize(client, admin.sid, false, encryptUnder(admin.key, kTestAdminPin),
                                              encryptUnder(admin.key, "11223344"), encryptUnder(admin.key, "55667788"));
    ASSERT_TRUE(initialised.ok()) << initialised.errorMessage << harness->stderrText();
    EXPECT_EQ(harness->auditCount("[YDR:STATE] ydr initialize finish, ydr state: YdrWork(3).\n"), 1);
    EXPECT_EQ(stateOf(client), static_cast<uint32_t>(YdrWork));

    // The token was reconnected: the session keeps its role, but the
    // administrator PIN counts as not verified until it is verified again.
    expectPinReply(
        changePin(client, admin.sid, 1, encryptUnder(admin.key, "55667788"), encryptUnder(admin.key, "55667789")), 0, 1,
        "ChangePIN before the administrator PIN is verified again");
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "55667788"));
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, "11223344"));

    // Reset: YdrWork back to YdrInit, the PINs back to the test's own.
    ASSERT_NO_FATAL_FAILURE(newSessionKey(client, wrapKey, &admin));
    const CallResult reset = initialize(client, admin.sid, true, encryptUnder(admin.key, "11223344"),
                                        encryptUnder(admin.key, kTestAdminPin), encryptUnder(admin.key, kTestUserPin));
    ASSERT_TRUE(reset.ok()) << reset.errorMessage << harness->stderrText();
    EXPECT_EQ(harness->auditCount("[YDR:STATE] ydr reset finish, ydr state: YdrInit(2).\n"), 1);
    EXPECT_EQ(stateOf(client), static_cast<uint32_t>(YdrInit));
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, kTestUserPin));
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, kTestAdminPin));

    // A token that refuses: initialising with a wrong current PIN passes
    // the token layer's code on.
    ASSERT_NO_FATAL_FAILURE(newSessionKey(client, wrapKey, &admin));
    expectError(initialize(client, admin.sid, false, encryptUnder(admin.key, "00000000"),
                           encryptUnder(admin.key, kTestAdminPin), encryptUnder(admin.key, kTestUserPin)),
                static_cast<int>(kPinRefused), "Initialize with a wrong administrator PIN");
    EXPECT_EQ(harness->auditCount("[YDR:INFO] corvane initialize failed(8192)\n"), 1);
    EXPECT_EQ(stateOf(client), static_cast<uint32_t>(YdrInit));
}

// Initialising ends connected to the default token: when another token was
// in use, the administrator PIN verified on that one must not serve the
// default token, so the session's role ends with the switch.
TEST(ManagerMethodsTest, InitialisingAnotherTokenEndsTheVerifiedPins) {
    auto harness = startWithTwoTokens();
    auto &client = harness->mainClient();
    ASSERT_TRUE(
        client.call(bustest::kModulePath, bustest::kModuleInterface, "SetDefaultDevice", "s", kSecondDevice).ok());
    ClientSession admin;
    ASSERT_NO_FATAL_FAILURE(openAdministratorSession(client, kSecondPins.admin, &admin));
    expectError(exportCertificate(client, admin.sid, 2).call, 1, "Certificate.Export, no certificate");

    const CallResult reset =
        initialize(client, admin.sid, true, encryptUnder(admin.key, kSecondPins.admin),
                   encryptUnder(admin.key, kSecondPins.admin), encryptUnder(admin.key, kSecondPins.user));
    ASSERT_TRUE(reset.ok()) << reset.errorMessage << harness->stderrText();
    expectError(exportCertificate(client, admin.sid, 2).call, 9, "Certificate.Export after the switch");
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, kTestAdminPin));
    expectError(exportCertificate(client, admin.sid, 2).call, 1, "Certificate.Export, verified anew");
}

TEST(ManagerMethodsTest, PinsChangeAndALockedUserPinIsUnblocked) {
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    ClientSession admin;
    ASSERT_NO_FATAL_FAILURE(openAdministratorSession(client, kTestAdminPin, &admin));
    auto cipher = [&](const std::string &pin) { return encryptUnder(admin.key, pin); };

    // PINs outside 6 to 16 characters never reach the token: with a wrong
    // old PIN the token would have counted a failure.
    const std::string pinsRefusedHere[] = {"12345", std::string(17, '1')};
    for (uint32_t pinType : {0u, 1u}) {
        for (const std::string &newPin : pinsRefusedHere) {
            expectPinReply(changePin(client, admin.sid, pinType, cipher("99999999"), cipher(newPin)), 0, kPinRefused,
                           newPin.c_str());
            EXPECT_EQ(remainingRetries(client, pinType), kMaxRetries) << newPin;
        }
    }
    EXPECT_EQ(harness->auditCount("[YDR:PIN] change PIN failed(8192)\n"), 4);
    // Within the bounds the token judges, and a wrong old PIN costs a retry.
    expectPinReply(changePin(client, admin.sid, 1, cipher("99999999"), cipher("123456")), kMaxRetries - 1, kPinRefused,
                   "wrong old PIN");
    EXPECT_TRUE(harness->waitStdout("Retry count is: 9 \n"));

    // 6 characters for the administrator PIN, 16 for the user PIN.
    expectPinReply(changePin(client, admin.sid, 0, cipher(kTestAdminPin), cipher("654321")), kMaxRetries, 0,
                   "6 characters");
    expectPinReply(changePin(client, admin.sid, 1, cipher(kTestUserPin), cipher("0123456789abcdef")), kMaxRetries, 0,
                   "16 characters");
    EXPECT_EQ(harness->auditCount("[YDR:PIN] change PIN success.\n"), 2);
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, "654321"));

    // A length below its array uses the first bytes only.
    std::vector<uint8_t> padded = cipher("654321");
    const auto cipherLength = static_cast<uint32_t>(padded.size());
    padded.insert(padded.end(), 16, 0xee);
    expectPinReply(changePin(client, admin.sid, 0, padded, padded, cipherLength, cipherLength), kMaxRetries, 0,
                   "lengths below the arrays");

    // Miss the user PIN until the bus presents it no more (the token keeps
    // its last try); the failed verifications leave the session its
    // administrator role.
    for (int i = 0; i < kMaxRetries; ++i)
        client.verifyPinWith(admin.sid, 1, admin.token, "00000000");
    ASSERT_EQ(remainingRetries(client, 1), 0);
    EXPECT_EQ(client.verifyPinWith(admin.sid, 1, admin.token, "0123456789abcdef").result, kPinRefused);

    // A wrong administrator PIN unblocks nothing.
    expectPinReply(unlockUser(client, admin.sid, cipher("99999999"), cipher("24242424")), kMaxRetries - 1, 1,
                   "wrong admin PIN costs an administrator retry");
    EXPECT_EQ(harness->auditCount("[YDR:PIN] modify PIN fail(1)\n"), 1);
    EXPECT_EQ(remainingRetries(client, 1), 0);

    const PinReply unlocked = unlockUser(client, admin.sid, cipher("654321"), cipher("24242424"));
    ASSERT_TRUE(unlocked.call.ok()) << unlocked.call.errorMessage;
    EXPECT_EQ(unlocked.result, 0u);
    EXPECT_EQ(harness->auditCount("[YDR:PIN] modify PIN success\n"), 1);
    EXPECT_EQ(remainingRetries(client, 1), kMaxRetries);

    // The stored copy of the user PIN follows the unblock: the new PIN
    // verifies, the one before not.
    EXPECT_EQ(client.verifyPinWith(admin.sid, 1, admin.token, "0123456789abcdef").result, kPinRefused);
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "24242424"));
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, "654321"));
    expectPinReply(changePin(client, admin.sid, 1, cipher("24242424"), cipher("35353535")), kMaxRetries, 0,
                   "user PIN after the unblock");
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "35353535"));
}

TEST(ManagerMethodsTest, RefusalsComeInTheirOrder) {
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    const std::vector<uint8_t> some(16, 1);

    // Retry counts are never changed, whoever asks.
    expectError(changeRetryCount(client, 0), 3, "ChangeRetryCount without a session");

    // An unknown session: the Manager looks the session up before the
    // ownership check.
    expectError(initialize(client, kUnknownSid, false, some, some, some), 3, "Initialize");
    expectError(changePin(client, kUnknownSid, 0, some, some).call, 3, "ChangePIN");
    expectError(unlockUser(client, kUnknownSid, some, some).call, 3, "UnlockUser");
    expectError(changeSessionTimeout(client, kUnknownSid, 60), 3, "ChangeSessionTimeout");
    EXPECT_EQ(harness->stdoutCount("[SESSION] can't find seesion id: 999\n"), 4);

    // Cipher lengths are checked before the session: above the array, and
    // (Initialize) above 256 bytes.
    const std::string lengthLine = "fail to parse parameters: Unknown error 4098\n";
    const std::vector<uint8_t> longCipher(257, 1);
    const std::vector<uint8_t> *const ciphers[3] = {&some, &some, &longCipher};
    const uint32_t aboveArray[3] = {16, 17, 16};
    expectError(initialize(client, kUnknownSid, false, ciphers, aboveArray), 4097, "Initialize length above array");
    const uint32_t tooLong[3] = {16, 16, 257};
    expectError(initialize(client, kUnknownSid, false, ciphers, tooLong), 4097, "Initialize cipher over 256");
    EXPECT_TRUE(harness->waitStderr("cipher pin too long"));
    EXPECT_EQ(harness->auditCount("[YDR:SSP] cipher pin too long, corvane initialize failed\n"), 1);
    EXPECT_EQ(harness->stdoutCount("[SESSION] can't find seesion id: 999\n"), 4);

    // A session without a verified PIN, then with the user PIN: every
    // Manager method refuses with its own text.
    const auto opened = client.open();
    ASSERT_TRUE(opened.call.ok()) << opened.call.errorMessage;
    const ClientSession session{opened.sid, opened.token, {}};
    struct RoleCase {
        const char *text;
        std::function<CallResult()> call;
    };
    const RoleCase roleCases[] = {
        {"[YDR:AUTH] current role has no permission to initialize\n",
         [&] { return initialize(client, session.sid, false, some, some, some); }},
        {"[YDR:AUTH] current role has no permission to change PIN\n",
         [&] { return changePin(client, session.sid, 0, some, some).call; }},
        {"[YDR:AUTH] current role has no permission to unlock user\n",
         [&] { return unlockUser(client, session.sid, some, some).call; }},
        {"[YDR:AUTH] current role has no permission to set default session timeout\n",
         [&] { return changeSessionTimeout(client, session.sid, 60); }},
    };
    for (const RoleCase &c : roleCases) {
        expectError(c.call(), 9, c.text);
        EXPECT_EQ(harness->auditCount(c.text), 1) << c.text;
    }
    ASSERT_NO_FATAL_FAILURE(verify(client, session, 1, kTestUserPin));
    for (const RoleCase &c : roleCases) {
        expectError(c.call(), 9, c.text);
        EXPECT_EQ(harness->auditCount(c.text), 2) << c.text;
    }
    // A failed administrator verification leaves the user role.
    EXPECT_EQ(client.verifyPinWith(session.sid, 0, session.token, "00000000").result, kPinRefused);
    expectError(changeSessionTimeout(client, session.sid, 60), 9, "after a failed VerifyPIN");
    // The administrator role passes, and the user role is refused again.
    ASSERT_NO_FATAL_FAILURE(verify(client, session, 0, kTestAdminPin));
    EXPECT_TRUE(changeSessionTimeout(client, session.sid, 60).ok());
    EXPECT_EQ(harness->auditCount("[YDR:SESSION] reset session timeout success, timeout:60\n"), 1);
    ASSERT_NO_FATAL_FAILURE(verify(client, session, 1, kTestUserPin));
    expectError(changeSessionTimeout(client, session.sid, 60), 9, "user role again");
    EXPECT_EQ(harness->auditCount(roleCases[3].text), 4);
    ASSERT_NO_FATAL_FAILURE(verify(client, session, 0, kTestAdminPin));
    expectError(changeRetryCount(client, session.sid), 3, "ChangeRetryCount with an administrator session");

    // An administrator session without a session key.
    expectError(initialize(client, session.sid, false, some, some, some), 1, "Initialize without a session key");
    EXPECT_TRUE(harness->waitStderr("pin decrypt failed: 1\n"));
    expectPinReply(changePin(client, session.sid, 0, some, some), 0, 1, "ChangePIN without a session key");
    EXPECT_EQ(harness->auditCount("[YDR:PIN] change PIN failed(1)\n"), 1);
    expectPinReply(unlockUser(client, session.sid, some, some), 0, 1, "UnlockUser without a session key");
    EXPECT_EQ(harness->auditCount("[YDR:PIN] modify PIN fail(1)\n"), 1);

    // Lengths above their arrays, after the session checks.
    expectError(changePin(client, session.sid, 0, some, some, 16, 17).call, 4097, "ChangePIN new length");
    expectError(changePin(client, session.sid, 0, some, some, 17, 16).call, 4097, "ChangePIN old length");
    expectError(unlockUser(client, session.sid, some, some, 17, 16).call, 4097, "UnlockUser admin length");
    expectError(unlockUser(client, session.sid, some, some, 16, 17).call, 4097, "UnlockUser user length");
    EXPECT_EQ(harness->stdoutCount(lengthLine), 5);

    // A time-out of 0 ends the caller's session at once, and every session
    // opened afterwards.
    EXPECT_TRUE(changeSessionTimeout(client, session.sid, 0).ok());
    EXPECT_EQ(harness->auditCount("[YDR:SESSION] reset session timeout success, timeout:0\n"), 1);
    EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(session.sid) + "\n", 1,
                                    std::chrono::seconds(3)));
    expectError(changeSessionTimeout(client, session.sid, 60), 3, "the expired session");
    const auto next = client.open();
    ASSERT_TRUE(next.call.ok());
    EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(next.sid) + "\n", 1,
                                    std::chrono::seconds(3)));
}

}  // namespace
