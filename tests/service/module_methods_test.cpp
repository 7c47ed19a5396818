// The module object's methods and the status each of them needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon_test_util.h"

namespace {

using namespace daemontest;
using bustest::kModuleInterface;
using bustest::kModulePath;

// Without a token the module reports state 1, and every method except GetState and
// SetDefaultDevice is turned away before it reaches a token. GetPINInfo answers 8 where the others
// answer 4.
TEST(ModuleMethodsTest, WithoutATokenOnlyGetStateAnswers) {
    CorvaneHarness harness;
    ASSERT_TRUE(harness.ready()) << harness.stderrText();
    auto &client = harness.mainClient();
    expectError(client.call(kModulePath, kModuleInterface, "GetInfo", ""), 4, "GetInfo");
    expectError(client.call(kModulePath, kModuleInterface, "CheckIntegrity", ""), 4, "CheckIntegrity");
    expectError(client.call(kModulePath, kModuleInterface, "ListDevice", ""), 4, "ListDevice");
    expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 0u), 8, "GetPINInfo");
    expectError(client.open().call, 4, "Open");
    // The count of 5 matches the five refused calls above. Each of them writes this audit line
    // once.
    EXPECT_EQ(harness.auditCount("[YDR:AUTH] ydr unavailable, status:1\n"), 5);
    // The way out of YdrError is served, and finds no such token.
    expectError(client.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", "x"), 1, "SetDefaultDevice");
    EXPECT_TRUE(harness.waitAudit("[YDR:INFO] set default device fail\n"));
    // Error replies carry the code as errno and as text.
    const auto refused = client.call(kModulePath, kModuleInterface, "GetInfo", "");
    EXPECT_EQ(refused.errorMessage, "4");
    EXPECT_FALSE(refused.errorName.empty());

    // 99 is not a state the module reports, so the check below shows that GetState really wrote
    // the value.
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    EXPECT_EQ(state, 1u);
    EXPECT_TRUE(harness.waitAudit("[YDR:INFO] get device state success\n"));
}

TEST(ModuleMethodsTest, AnUninitialisedTokenAnswersInformationButNotPinInfo) {
    // The token arrives uninitialised, so the module sits in state 2. Descriptive methods answer
    // in this state; PIN information is refused with 8 and audited with status 2.
    auto harness = startWithToken(TokenSetup::PreInitialised, 2);
    auto &client = harness->mainClient();

    expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 0u), 8, "GetPINInfo");
    EXPECT_TRUE(harness->waitAudit("[YDR:AUTH] ydr unavailable, status:2\n"));

    const auto info = client.call(kModulePath, kModuleInterface, "GetInfo", "");
    ASSERT_TRUE(info.ok()) << info.errorMessage;
    sd_bus_message *m = info.reply.get();
    // minor starts at 9 so that the check for 0 fails if the read leaves it untouched.
    uint8_t major = 0, minor = 9;
    uint32_t constant = 0;
    uint64_t sym = 0, asym = 0, hash = 0;
    // The outer record holds a version pair, a u, three t fields and then a nested device record.
    // The test must enter this record before it can read its leading fields.
    ASSERT_GE(sd_bus_message_enter_container(m, 'r', "(yy)uttt((yy)ssss(yy)(yy)uuuuuuuuay)"), 0);
    ASSERT_GE(sd_bus_message_read(m, "(yy)uttt", &major, &minor, &constant, &sym, &asym, &hash), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(constant, 20u);
    // Entering the nested device record is only possible after the leading fields of the outer
    // record have been read, because sd-bus reads in order.
    ASSERT_GE(sd_bus_message_enter_container(m, 'r', "(yy)ssss(yy)(yy)uuuuuuuuay"), 0);
    uint8_t vMajor = 0, vMinor = 0, hwMajor = 0, hwMinor = 0, fwMajor = 0, fwMinor = 0;
    const char *manufacturer = nullptr, *issuer = nullptr, *label = nullptr, *serial = nullptr;
    uint32_t devSym = 0, devAsym = 0, devHash = 0, authAlg = 0, total = 0, freeSpace = 0, maxEcc = 0, maxBuffer = 0;
    ASSERT_GE(sd_bus_message_read(m, "(yy)ssss(yy)(yy)uuuuuuuu", &vMajor, &vMinor, &manufacturer, &issuer, &label,
                                  &serial, &hwMajor, &hwMinor, &fwMajor, &fwMinor, &devSym, &devAsym, &devHash,
                                  &authAlg, &total, &freeSpace, &maxEcc, &maxBuffer),
              0);
    const void *reserved = nullptr;
    size_t reservedSize = 0;
    // The record ends with a reserved byte array that must be exactly 64 bytes long.
    ASSERT_GE(sd_bus_message_read_array(m, 'y', &reserved, &reservedSize), 0);
    EXPECT_EQ(reservedSize, 64u);
    // The three 64-bit fields of the outer record must carry the same values as the nested
    // record's first three 32-bit fields.
    EXPECT_EQ(sym, devSym);
    EXPECT_EQ(asym, devAsym);
    EXPECT_EQ(hash, devHash);
    EXPECT_TRUE(harness->waitAudit("[YDR:INFO] get module info success\n"));

    const auto list = client.call(kModulePath, kModuleInterface, "ListDevice", "");
    ASSERT_TRUE(list.ok()) << list.errorMessage;
    char **names = nullptr;
    // sd_bus_message_read_strv allocates a NULL-terminated array of copies. The loop below frees
    // each string and then the array itself.
    ASSERT_GE(sd_bus_message_read_strv(list.reply.get(), &names), 0);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "ES3000GM VCR 1");
    // Exactly one reader is listed.
    EXPECT_EQ(names[1], nullptr);
    for (char **p = names; *p != nullptr; ++p) {
        free(*p);
    }
    free(names);
    EXPECT_TRUE(harness->waitStdout("Device name: ES3000GM VCR 1, size: 1\n"));
    // The audit text is matched byte for byte, spelling included.
    EXPECT_TRUE(harness->waitAudit("[YDR:INFO] get device list seccuss\n"));

    expectError(client.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", "No Such Reader"), 1,
                "SetDefaultDevice");
    EXPECT_TRUE(harness->waitAudit("[YDR:INFO] set default device fail\n"));
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    // A failed SetDefaultDevice leaves the module in state 2; it does not drop it to 1.
    EXPECT_EQ(state, 2u);

    // The integrity check is served in state 2 as well as in state 3.
    ASSERT_TRUE(client.call(kModulePath, kModuleInterface, "CheckIntegrity", "").ok());
    EXPECT_TRUE(harness->waitAudit("[YDR:INFO] ydr integrity check success\n"));
}

// A reader name that matches no token: the call fails, and the module goes
// on with the token it had, so the status and the PIN information stay true.
TEST(ModuleMethodsTest, AnUnknownReaderKeepsTheTokenInUse) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();

    expectError(client.call(kModulePath, kModuleInterface, "SetDefaultDevice", "s", "No Such Reader"), 1,
                "SetDefaultDevice");
    EXPECT_TRUE(harness->waitAudit("[YDR:INFO] set default device fail\n"));
    uint32_t state = 99;
    ASSERT_TRUE(client.getState(&state).ok());
    EXPECT_EQ(state, 3u);
    const auto info = client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 1u);
    EXPECT_TRUE(info.ok()) << info.errorMessage;
    // Sessions go on too.
    const auto session = client.open();
    ASSERT_TRUE(session.call.ok()) << session.call.errorMessage;
    // The session opened after the failed SetDefaultDevice still verifies the user PIN (type 1),
    // which shows the original token is still the one in use.
    EXPECT_EQ(client.verifyPinWith(session.sid, 1, session.token, bustest::kTestUserPin).result, 0u);
}

TEST(ModuleMethodsTest, PinInfoOfAWorkingToken) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    const auto info = client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 0u);
    ASSERT_TRUE(info.ok()) << info.errorMessage;
    uint32_t constant = 0, maxRetries = 0, remaining = 0;
    // isDefault starts at 1 so that the check for 0 fails unless the reply really carried the
    // boolean.
    int isDefault = 1;
    ASSERT_GE(sd_bus_message_read(info.reply.get(), "uuub", &constant, &maxRetries, &remaining, &isDefault), 0);
    EXPECT_EQ(constant, 8u);
    EXPECT_EQ(maxRetries, 10u);
    EXPECT_EQ(remaining, 10u);
    EXPECT_EQ(isDefault, 0);
    EXPECT_TRUE(harness->waitAudit("[YDR:SSP] get PIN info success.\n"));
    // PIN types 0 and 1 are answered, but type 2 fails with 1.
    expectError(client.call(kModulePath, kModuleInterface, "GetPINInfo", "u", 2u), 1, "PIN type 2");
}

TEST(ModuleMethodsTest, AFailedIntegrityCheckMovesTheModuleToError) {
    // A copy of the daemon with its reference, which the test then spoils.
    testsupport::TempDir programDir("corvane-program");
    // The daemon and its .sm3 reference are copied into a temporary directory, so the test can
    // overwrite the reference without touching the shared build.
    const std::string program = programDir.file("qiv-corvane");
    std::filesystem::copy_file(bustest::daemonPath(), program);
    std::filesystem::copy_file(bustest::daemonPath() + ".sm3", program + ".sm3");
    CorvaneHarness::Options options;
    options.daemonPath = program;
    auto harness = startWithToken(TokenSetup::Initialised, 3, options);

    // The reference is spoiled only after startup. The arrival self-test has already passed, so
    // only the explicit CheckIntegrity call meets the mismatch.
    bustest::writeFile(program + ".sm3", std::string(64, '0') + "\n");
    const auto result = harness->mainClient().call(kModulePath, kModuleInterface, "CheckIntegrity", "");
    EXPECT_FALSE(result.ok());
    EXPECT_GT(result.code(), 0);
    EXPECT_TRUE(harness->waitAudit("[YDR:STATE] ydr integrity check fail, ydr state: YdrError(1).\n"));
    // Standard error says why.
    const std::string canonical = std::filesystem::canonical(program).string();
    EXPECT_TRUE(harness->waitStderr("integrity check fail, ret=0xe009: " + canonical + " differs from its reference " +
                                    canonical +
                                    ".sm3; a program changed after install (stripped, for example) is "
                                    "the usual cause: see qiv-integrity-reference --check " +
                                    canonical + "\n"))
        << harness->stderrText();
    uint32_t state = 99;
    ASSERT_TRUE(harness->mainClient().getState(&state).ok());
    // After the failed check the module is in state 1 and refuses GetInfo with 4, just as it does
    // when no token is present.
    EXPECT_EQ(state, 1u);
    expectError(harness->mainClient().call(kModulePath, kModuleInterface, "GetInfo", ""), 4, "GetInfo after");
}

}  // namespace
