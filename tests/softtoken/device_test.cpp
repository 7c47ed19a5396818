// Devices: enumeration, connection, state, information, application.
#include <cstring>

#include "token_test_util.h"

using namespace tokentest;

namespace {

// Asks for the size first with a null buffer, then fills a buffer of exactly that size. The list
// must end in a NUL byte, and the second call must report the same size. A size of 0 means no
// devices and skips the second call.
std::vector<std::string> enumDev(BOOL present) {
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumDev(present, nullptr, &size), SAR_OK);
    if (size == 0)
        return {};
    std::vector<char> buf(size);
    EXPECT_EQ(SKF_EnumDev(present, buf.data(), &size), SAR_OK);
    EXPECT_EQ(size, buf.size());
    EXPECT_EQ(buf.back(), '\0');
    return splitMultiString(buf.data(), size);
}

}  // namespace

// With nothing in the state directory, enumeration overwrites the 99 with 0. Connecting reports
// the token as removed, and asking for its state still succeeds and reports it absent.
TEST(SoftTokenDevices, EmptyDirectoryListsNothingWithSizeZero) {
    testsupport::SoftTokenEnv env;
    ULONG size = 99;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(SKF_ConnectDev(S(kDevice), &dev), SAR_DEVICE_REMOVED);
    ULONG state = 7;
    EXPECT_EQ(SKF_GetDevState(S(kDevice), &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
}

TEST(SoftTokenDevices, EnumeratesInsertedTokensOrAllTokens) {
    testsupport::SoftTokenEnv env;
    makeToken(env, "token B");
    makeToken(env, "token A");
    makeToken(env, "token C", false);
    // The names come back sorted, whatever order they were made in. TRUE lists only inserted
    // tokens, and FALSE lists all of them.
    EXPECT_EQ(enumDev(TRUE), (std::vector<std::string>{"token A", "token B"}));
    EXPECT_EQ(enumDev(FALSE), (std::vector<std::string>{"token A", "token B", "token C"}));

    ULONG size = 0;
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    // The size is each name plus its NUL, plus one final NUL: 7 + 1 + 7 + 1 + 1 = 17.
    EXPECT_EQ(size, std::strlen("token A") + std::strlen("token B") + 3);
    std::vector<char> small(size - 1);
    ULONG smallSize = static_cast<ULONG>(small.size());
    // A buffer one byte short is refused, and the size actually needed is written back.
    EXPECT_EQ(SKF_EnumDev(TRUE, small.data(), &smallSize), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(smallSize, size);
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, nullptr), SAR_INVALIDPARAMERR);
}

// The inner environment points the library at another directory while it lives. After it is gone,
// the first directory's token is listed again, so nothing from the earlier call is kept.
TEST(SoftTokenDevices, StateDirectoryIsReadAtEachCall) {
    testsupport::SoftTokenEnv first;
    makeToken(first, "first token");
    {
        testsupport::SoftTokenEnv second;
        makeToken(second, "second token");
        EXPECT_EQ(enumDev(TRUE), std::vector<std::string>{"second token"});
    }
    EXPECT_EQ(enumDev(TRUE), std::vector<std::string>{"first token"});
}

TEST_F(TokenTest, ConnectRefusesUnknownAbsentAndNullNames) {
    makeToken(env, "not inserted", false);
    DEVHANDLE dev = nullptr;
    // Unknown, absent and overlong names all answer SAR_DEVICE_REMOVED. Only null pointers are
    // parameter errors.
    EXPECT_EQ(SKF_ConnectDev(S("no such token"), &dev), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_ConnectDev(S("not inserted"), &dev), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_ConnectDev(S(std::string(300, 'x')), &dev), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_ConnectDev(nullptr, &dev), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_ConnectDev(S(kDevice), nullptr), SAR_INVALIDPARAMERR);
    ULONG state = 9;
    EXPECT_EQ(SKF_GetDevState(S(kDevice), &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));
    // Asking for the state of a token that is not inserted is not an error: it reports the token
    // as absent.
    EXPECT_EQ(SKF_GetDevState(S("not inserted"), &state), SAR_OK);
    EXPECT_EQ(state, static_cast<ULONG>(DEV_ABSENT_STATE));
    EXPECT_EQ(SKF_GetDevState(nullptr, &state), SAR_INVALIDPARAMERR);
}

TEST_F(TokenTest, DeviceInformationIsPlausibleAndStable) {
    DEVINFO first{}, second{};
    {
        Session s;
        ASSERT_EQ(SKF_GetDevInfo(s.dev, &first), SAR_OK);
    }
    {
        Session s;
        ASSERT_EQ(SKF_GetDevInfo(s.dev, &second), SAR_OK);
    }
    EXPECT_EQ(first.Version.major, 1);
    EXPECT_EQ(first.Version.minor, 0);
    EXPECT_STREQ(first.Label, kDevice);
    EXPECT_GT(std::strlen(first.Manufacturer), 0u);
    EXPECT_GT(std::strlen(first.SerialNumber), 0u);
    // Two separate connections see the same serial number, while a second token must have a
    // different one. A fresh token reports all of its space as free.
    EXPECT_STREQ(first.SerialNumber, second.SerialNumber);
    EXPECT_TRUE(first.AlgSymCap & SGD_SM1_ECB);
    EXPECT_TRUE(first.AlgSymCap & SGD_SMS4_CBC);
    EXPECT_TRUE(first.AlgSymCap & SGD_SMS4_MAC);
    EXPECT_TRUE(first.AlgAsymCap & SGD_SM2_1);
    EXPECT_TRUE(first.AlgHashCap & SGD_SM3);
    EXPECT_GT(ULONG{first.TotalSpace}, 0u);
    EXPECT_EQ(ULONG{first.FreeSpace}, ULONG{first.TotalSpace});

    makeToken(env, "other");
    Session other("other");
    DEVINFO third{};
    ASSERT_EQ(SKF_GetDevInfo(other.dev, &third), SAR_OK);
    EXPECT_STRNE(first.SerialNumber, third.SerialNumber);
    EXPECT_EQ(SKF_GetDevInfo(other.dev, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(TokenTest, OnlyTheTokensApplicationOpens) {
    Session s;
    ASSERT_TRUE(s.ok());
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_OpenApplication(s.dev, S("OTHER-APP"), &app), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_OpenApplication(s.dev, S("ENTERSAFE-ESPK2"), &app), SAR_APPLICATION_NOT_EXISTS);
    EXPECT_EQ(SKF_OpenApplication(s.dev, nullptr, &app), SAR_INVALIDPARAMERR);
    // Closing the same application handle a second time is refused as an invalid handle.
    EXPECT_EQ(SKF_CloseApplication(s.app), SAR_OK);
    EXPECT_EQ(SKF_CloseApplication(s.app), SAR_INVALIDHANDLEERR);
    // Cleared after the handle was closed here.
    s.app = nullptr;
}

TEST_F(TokenTest, RemovedTokenAnswersDeviceRemovedUntilReconnected) {
    Session s;
    ASSERT_TRUE(s.ok());
    HANDLE hash = nullptr;
    // The digest handle is opened before the removal, to show that handles made from the device
    // fail too.
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);

    removeToken(env);
    ULONG max = 0, remain = 0;
    BOOL isDefault = FALSE;
    DEVINFO info{};
    BYTE random[8];
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_GenRandom(s.dev, random, sizeof random), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remain, &isDefault), SAR_DEVICE_REMOVED);
    EXPECT_EQ(SKF_DigestUpdate(hash, random, sizeof random), SAR_DEVICE_REMOVED);

    // Inserted again, the token is a new insertion: old handles stay dead.
    insertToken(env);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_DEVICE_REMOVED);
    Session again;
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(SKF_GetDevInfo(again.dev, &info), SAR_OK);
    // Disconnecting a connection whose token went away still works.
    EXPECT_EQ(SKF_DisConnectDev(s.dev), SAR_OK);
    // Cleared because the connection was closed here.
    s.dev = nullptr;
}

TEST_F(TokenTest, GenRandomGivesFreshBytes) {
    Session s;
    std::vector<BYTE> a(64), b(64);
    ASSERT_EQ(SKF_GenRandom(s.dev, a.data(), 64), SAR_OK);
    ASSERT_EQ(SKF_GenRandom(s.dev, b.data(), 64), SAR_OK);
    // Two 64-byte draws must differ. A null buffer is refused, but a length of zero succeeds.
    EXPECT_NE(a, b);
    EXPECT_EQ(SKF_GenRandom(s.dev, nullptr, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(SKF_GenRandom(s.dev, a.data(), 0), SAR_OK);
}
