// The PIN tries over the bus, tried as a local user without a PIN would try
// them and as an administrator brings a token back: VerifyPIN never spends
// the tries the module keeps back, a self-test a caller brings about gives
// no further guesses, a token whose user PIN was lost behind the module's
// back comes back with its keys (UnlockUser), and an unblock keeps the
// stored user PIN in step.
#include <gtest/gtest.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "admin_session.h"
#include "crypto_keys_client.h"
#include "crypto_keys_openssl.h"
#include "daemon_test_util.h"
#include "skf.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace managertest;
using bustest::kTestAdminPin;
using bustest::kTestUserPin;

constexpr uint32_t kTokenTries = 10;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const std::string kWrongPin = "99999999";

// "<remaining> of <max>" of a PIN of the token, as its control command
// shows the token's own count.
std::string tokenTries(CorvaneHarness &harness, uint32_t pinType) {
    std::string shown;
    EXPECT_EQ(harness.token().ctl({"show", bustest::kDefaultDevice}, &shown), 0);
    const std::string label = pinType == 0 ? "admin PIN: " : "user PIN: ";
    const std::size_t at = shown.find(label);
    if (at == std::string::npos)
        return "<none>";
    const std::size_t from = at + label.size();
    return shown.substr(from, shown.find(" tries left", from) - from);
}

// Runs `body` with a new bus connection in a child process as that user.
int asUser(CorvaneHarness &harness, uid_t uid, gid_t gid, const std::function<int(BusClient &)> &body) {
    const std::string address = harness.busAddress();
    return bustest::runInChildProcess([&] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return 100;
        BusClient client(address);
        return client.connected() ? body(client) : 101;
    });
}

int asNobody(CorvaneHarness &harness, const std::function<int(BusClient &)> &body) {
    return asUser(harness, kNobody, kNogroup, body);
}

// Wrong digests of `pinType` until VerifyPIN answers (0, 0x2000): the
// number of wrong tries the bus spent (each answered with the count it
// left), or 90 and up for a reply out of order. The right PIN is then
// refused the same way.
int guessUntilRefused(BusClient &client, uint32_t pinType, const std::string &rightPin) {
    const auto opened = client.open();
    if (!opened.call.ok())
        return 90;
    int spent = 0;
    for (uint32_t expected = kTokenTries - 1;; --expected) {
        const auto r = client.verifyPinWith(opened.sid, pinType, opened.token, kWrongPin);
        if (!r.call.ok() || r.result != kPinRefused)
            return 91;
        if (r.retries == 0)
            break;
        if (r.retries != expected || ++spent > static_cast<int>(kTokenTries))
            return 92;
    }
    const auto right = client.verifyPinWith(opened.sid, pinType, opened.token, rightPin);
    if (!right.call.ok() || right.result != kPinRefused || right.retries != 0)
        return 93;
    return spent;
}

uint32_t shownRetries(BusClient &client, uint32_t pinType) {
    return static_cast<uint32_t>(remainingRetries(client, pinType));
}

// Re-plugs the token and waits for the module's status.
void replug(CorvaneHarness &harness, uint32_t state) {
    ASSERT_EQ(harness.removeToken(), 0);
    ASSERT_TRUE(harness.waitState(YdrError));
    ASSERT_EQ(harness.insertToken(), 0);
    ASSERT_TRUE(harness.waitState(state)) << harness.stdoutText() << harness.stderrText();
}

TEST(PinTriesTest, ACallerWithoutAPinLeavesTheTokenItsLastTries) {
    const struct {
        uint32_t pinType;
        const char *pin;
        int guesses;
        const char *left;
        const char *restoredLine;
    } cases[] = {
        // The user PIN keeps its last try: the administrator's unblock.
        {1, kTestUserPin, 9, "1 of 10", nullptr},
        // The administrator PIN keeps two: the next connection logs in with
        // the stored PIN, and the administrator's own last one.
        {0, kTestAdminPin, 8, "2 of 10", "administrator PIN tries restored with the stored PIN (2 of 10 were left)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("PIN type " + std::to_string(c.pinType));
        auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
        ASSERT_TRUE(bustest::letOthersReachTheBus(*harness));
        EXPECT_EQ(asNobody(*harness, [&](BusClient &client) { return guessUntilRefused(client, c.pinType, c.pin); }),
                  c.guesses);
        EXPECT_EQ(tokenTries(*harness, c.pinType), c.left);
        auto &client = harness->mainClient();
        EXPECT_EQ(shownRetries(client, c.pinType), 0u);
        EXPECT_EQ(stateOf(client), YdrWork);

        // Through a re-plug the module comes back to work; the connection's
        // login (administrator PIN) or the self-test's (user PIN) gives the
        // tries back, and the right PIN verifies.
        ASSERT_NO_FATAL_FAILURE(replug(*harness, YdrWork));
        if (c.restoredLine != nullptr) {
            EXPECT_TRUE(harness->waitStdout(c.restoredLine)) << harness->stdoutText();
        }
        EXPECT_EQ(tokenTries(*harness, c.pinType), "10 of 10");
        EXPECT_EQ(shownRetries(client, c.pinType), kTokenTries);
        ClientSession session;
        ASSERT_NO_FATAL_FAILURE(openVerified(client, c.pinType, c.pin, &session));
    }
}

// The self-test that follows a failed poker test of GenRandom (which any
// caller may call) logs in with the stored user PIN, and so gives the
// token's tries back: the bus still spends no more of them until a login
// no caller can bring about.
TEST(PinTriesTest, ASelfTestACallerBringsAboutGivesNoFurtherGuesses) {
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    ASSERT_TRUE(bustest::letOthersReachTheBus(*harness));
    EXPECT_EQ(asNobody(*harness, [](BusClient &client) { return guessUntilRefused(client, 1, kTestUserPin); }), 9);

    // Both poker samples of the next GenRandom fail (the session's token
    // is drawn first).
    ASSERT_EQ(harness->token().ctl({"random", "06", "--count", "3"}), 0);
    EXPECT_EQ(asNobody(*harness,
                       [](BusClient &client) {
                           const auto opened = client.open();
                           keytest::Client keys{client};
                           return keys.genRandom(opened.sid, 16).code();
                       }),
              0xE004);
    ASSERT_TRUE(harness->waitStdout("ydrStatus = YdrWork(3), self test pass.\n")) << harness->stdoutText();
    EXPECT_EQ(tokenTries(*harness, 1), "10 of 10");
    EXPECT_EQ(asNobody(*harness, [](BusClient &client) { return guessUntilRefused(client, 1, kTestUserPin); }), 0);
    EXPECT_EQ(tokenTries(*harness, 1), "10 of 10");

    // A re-plug starts the count afresh.
    ASSERT_NO_FATAL_FAILURE(replug(*harness, YdrWork));
    ClientSession session;
    ASSERT_NO_FATAL_FAILURE(openVerified(harness->mainClient(), 1, kTestUserPin, &session));
}

// What the token holds in place of the provisioned user PIN state.
enum class LostUserPin { locked, storedCopyRefused };

// A provisioned token whose user PIN is then lost behind the module's back,
// by the token library itself: locked by wrong PINs, or changed so that the
// stored copy no longer verifies.
// The user container's signing public key as it was is left in the state
// directory's file "key-before".
std::function<void(testsupport::SoftTokenEnv &)> tokenWith(LostUserPin lost) {
    return [lost](testsupport::SoftTokenEnv &token) {
        bustest::provisionedToken(TokenSetup::Initialised)(token);
        token.ctl({"insert", bustest::kDefaultDevice});
        const std::string keyFile = token.stateDir() + "/key-before";
        bustest::provisioningResult() |= bustest::runInChildProcess([lost, &keyFile] {
            std::string device = bustest::kDefaultDevice;
            std::string application = "ENTERSAFE-ESPK";
            std::string container = "qiv";
            DEVHANDLE dev = nullptr;
            HAPPLICATION app = nullptr;
            HCONTAINER user = nullptr;
            ECCPUBLICKEYBLOB key{};
            ULONG keyLength = sizeof key;
            if (SKF_ConnectDev(device.data(), &dev) != SAR_OK ||
                SKF_OpenApplication(dev, application.data(), &app) != SAR_OK ||
                SKF_OpenContainer(app, container.data(), &user) != SAR_OK ||
                SKF_ExportPublicKey(user, TRUE, reinterpret_cast<BYTE *>(&key), &keyLength) != SAR_OK)
                return 1;
            std::ofstream(keyFile, std::ios::binary).write(reinterpret_cast<const char *>(&key), sizeof key);
            ULONG retries = 0;
            std::string wrong = kWrongPin;
            std::string oldPin = kTestUserPin;
            std::string newPin = "75317531";
            if (lost == LostUserPin::locked) {
                for (uint32_t i = 0; i < kTokenTries; ++i)
                    (void)SKF_VerifyPIN(app, USER_TYPE, wrong.data(), &retries);
            } else if (SKF_ChangePIN(app, USER_TYPE, oldPin.data(), newPin.data(), &retries) != SAR_OK) {
                return 2;
            }
            return SKF_DisConnectDev(dev) == SAR_OK ? 0 : 3;
        });
        token.ctl({"remove", bustest::kDefaultDevice});
    };
}

// A user PIN lost behind the module's back holds the module at YdrInit,
// which says why, and serves an administrator the way back without losing
// the token's keys: UnlockUser sets a new user PIN, and the module tests
// the token and works again.
TEST(PinTriesTest, AUserPinLostBehindTheModulesBackComesBackWithTheKeys) {
    const struct {
        LostUserPin lost;
        const char *line;
        const char *audit;
        const char *triesBefore;
    } cases[] = {
        {LostUserPin::locked,
         "ydrStatus = YdrInit(2), the user PIN is locked: an administrator may unlock it (UnlockUser).\n",
         "[YDR:STATE] ydr user PIN locked, ydr state: YdrInit(2).\n", "0 of 10"},
        {LostUserPin::storedCopyRefused,
         "ydrStatus = YdrInit(2), the stored user PIN is missing or refused: an administrator may set it anew "
         "(UnlockUser).\n",
         "[YDR:STATE] ydr stored user PIN missing or refused, ydr state: YdrInit(2).\n", "9 of 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.audit);
        CorvaneHarness::Options options;
        options.prepareToken = tokenWith(c.lost);
        auto harness = std::make_unique<CorvaneHarness>(options);
        ASSERT_TRUE(harness->ready()) << harness->stderrText();
        ASSERT_EQ(bustest::provisioningResult(), 0);
        ASSERT_EQ(harness->insertToken(), 0);
        ASSERT_TRUE(harness->waitState(YdrInit)) << harness->stdoutText();
        EXPECT_TRUE(harness->waitStdout(c.line)) << harness->stdoutText();
        EXPECT_TRUE(harness->waitAudit(c.audit)) << harness->auditText();
        EXPECT_EQ(tokenTries(*harness, 1), c.triesBefore);

        auto &client = harness->mainClient();
        ClientSession admin;
        ASSERT_NO_FATAL_FAILURE(openAdministratorSession(client, kTestAdminPin, &admin));
        // What the held module refuses: what needs a tested token or the
        // user PIN.
        keytest::Client keys{client};
        expectError(keys.sm2SignData(admin.sid, keytest::Bytes(32, 1), 32), 8, "SM2SignData");
        expectError(
            changePin(client, admin.sid, 1, encryptUnder(admin.key, kTestUserPin), encryptUnder(admin.key, "24242424"))
                .call,
            8, "ChangePIN");

        expectPinReply(
            unlockUser(client, admin.sid, encryptUnder(admin.key, kTestAdminPin), encryptUnder(admin.key, "24242424")),
            kTokenTries, 0, "UnlockUser");
        ASSERT_TRUE(harness->waitState(YdrWork)) << harness->stdoutText();
        EXPECT_EQ(tokenTries(*harness, 1), "10 of 10");

        ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "24242424"));
        // The key provisioned into the user container is still there, and
        // signs.
        std::string pem;
        ASSERT_TRUE(keys.exportPublicKey(admin.sid, true, &pem).ok());
        SM2_POINT now{};
        ASSERT_TRUE(keytest::opensslPoint(keytest::opensslPublicKeyFromPem(pem).get(), &now));
        const std::string before = testsupport::TempDir::read(harness->token().stateDir() + "/key-before");
        ECCPUBLICKEYBLOB blob{};
        ASSERT_EQ(before.size(), sizeof blob);
        std::memcpy(&blob, before.data(), sizeof blob);
        EXPECT_EQ(0, std::memcmp(now.x, blob.XCoordinate + 32, 32));
        EXPECT_EQ(0, std::memcmp(now.y, blob.YCoordinate + 32, 32));
        const keytest::Bytes digest(32, 0x5a);
        keytest::SignatureArgs signature;
        ASSERT_TRUE(keys.sm2SignData(admin.sid, digest, 32, &signature).ok());
        EXPECT_TRUE(keys.sm2Verify(admin.sid, {}, digest, 32, signature).ok());
        // The module works on after a re-plug: the stored copy is the new PIN.
        ASSERT_NO_FATAL_FAILURE(replug(*harness, YdrWork));
    }
}

// An unblock stores the new user PIN: it verifies, the one before does
// not, and the module comes back to work after a re-plug. A store the token
// only claims (it writes nothing) fails the unblock and leaves the user PIN
// as it was.
TEST(PinTriesTest, UnlockUserStoresTheNewUserPin) {
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork);
    auto &client = harness->mainClient();
    ClientSession admin;
    ASSERT_NO_FATAL_FAILURE(openAdministratorSession(client, kTestAdminPin, &admin));
    const auto cipher = [&](const std::string &pin) { return encryptUnder(admin.key, pin); };

    expectPinReply(unlockUser(client, admin.sid, cipher(kTestAdminPin), cipher("24242424")), kTokenTries, 0,
                   "UnlockUser");
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "24242424"));
    EXPECT_EQ(client.verifyPinWith(admin.sid, 1, admin.token, kTestUserPin).result, kPinRefused);

    // The "userPIN" write is the second of the unblock (the first is its
    // record).
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 0, kTestAdminPin));
    ASSERT_EQ(harness->token().ctl({"fault", "SKF_WriteFile", "0", "--zero-length", "--skip", "1", "--count", "1"}), 0);
    expectPinReply(unlockUser(client, admin.sid, cipher(kTestAdminPin), cipher("35353535")), kTokenTries, kPinRefused,
                   "UnlockUser with a claimed write");
    EXPECT_TRUE(harness->waitAudit("[YDR:PIN] modify PIN fail(8192)\n"));
    EXPECT_EQ(client.verifyPinWith(admin.sid, 1, admin.token, "35353535").result, kPinRefused);
    ASSERT_NO_FATAL_FAILURE(verify(client, admin, 1, "24242424"));

    ASSERT_NO_FATAL_FAILURE(replug(*harness, YdrWork));
    ClientSession user;
    ASSERT_NO_FATAL_FAILURE(openVerified(client, 1, "24242424", &user));
}

// The README's policy file that keeps the Session interface to a group
// (here nobody's, nogroup), on the bus after the shipped policy as it is in
// the bus's folder: a member and root open sessions, another user (daemon)
// is refused by the bus itself.
TEST(PinTriesTest, TheReadmesPolicyKeepsTheSessionInterfaceToAGroup) {
    const std::string readme = testsupport::TempDir::read(README_PATH);
    const std::size_t deny = readme.find("send_interface=\"org.zantor.Corvane1.Session\"/>");
    ASSERT_NE(deny, std::string::npos);
    const std::size_t from = readme.rfind("<busconfig>\n", deny);
    const std::size_t to = readme.find("</busconfig>", deny);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string policy = readme.substr(from + 12, to - from - 12);
    const std::size_t group = policy.find("tokenusers");
    ASSERT_NE(group, std::string::npos);
    policy.replace(group, 10, "nogroup");

    CorvaneHarness::Options options;
    options.extraBusPolicy = policy;
    auto harness = startWithToken(TokenSetup::Initialised, YdrWork, options);
    ASSERT_TRUE(bustest::letOthersReachTheBus(*harness));
    const auto openAndClose = [](BusClient &client) {
        const auto opened = client.open();
        if (!opened.call.ok())
            return opened.call.errorName == "org.freedesktop.DBus.Error.AccessDenied" ? 1 : 2;
        return client.close(opened.sid).ok() ? 0 : 3;
    };
    EXPECT_EQ(asNobody(*harness, openAndClose), 0);
    constexpr uid_t kDaemonUser = 1;
    constexpr gid_t kDaemonGroup = 1;
    EXPECT_EQ(asUser(*harness, kDaemonUser, kDaemonGroup, openAndClose), 1);
    EXPECT_EQ(openAndClose(harness->mainClient()), 0);
    // The module object is not the Session interface.
    EXPECT_EQ(asUser(*harness, kDaemonUser, kDaemonGroup,
                     [](BusClient &client) {
                         uint32_t state = 0;
                         return client.getState(&state).ok() && state == YdrWork ? 0 : 1;
                     }),
              0);
}

}  // namespace
