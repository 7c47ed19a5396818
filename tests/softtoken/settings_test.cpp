// Injected faults and random patterns, as a state directory's settings.
#include <functional>

#include "control.h"

#include "token_test_util.h"

using namespace tokentest;

// Count 2 makes the next two calls of SKF_DigestFinal return SAR_HASHERR without running, so the
// hash keeps its state for the third call, which really finishes it.
TEST_F(TokenTest, InjectedResultAnswersTheNextCallsOnly) {
    Session s;
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    injectFault(env, "SKF_DigestFinal", SAR_HASHERR, 2);
    BYTE out[32];
    ULONG len = 32;
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_HASHERR);
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_HASHERR);
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_OK) << "the hash was untouched meanwhile";
    // The third call consumed the hash, so a fourth is refused as uninitialised; this shows the
    // third call ran for real and the faulted ones did not.
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_NOTINITIALIZEERR);

    // Faults are found even for calls with bad arguments: nothing runs.
    injectFault(env, "SKF_GenRandom", 0x12345678);
    // The injected value is returned as given, before the null handle is even looked at; a fault
    // set without a count answers one call only.
    EXPECT_EQ(SKF_GenRandom(nullptr, nullptr, 0), 0x12345678u);
    // With the single fault spent, the normal argument check answers the null handle.
    EXPECT_EQ(SKF_GenRandom(nullptr, nullptr, 0), SAR_INVALIDHANDLEERR);

    injectFault(env, "SKF_EnumDev", SAR_FAIL);
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_FAIL);
    // The fault is used up by one failed size query, so the next query runs and reports a nonzero
    // list size.
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_GT(size, 0u);
}

// With the zero-length flag, a faulted size query returns SAR_OK with a length of 0 in place of
// the injected result, for functions reached through a device-less call, a container, a hash and
// an application.
TEST_F(TokenTest, ZeroLengthAnswersSizeQueriesWithNothing) {
    Session s;
    struct Case {
        const char *function;
        std::function<ULONG(ULONG *)> call;
    };
    HCONTAINER c = s.containerWithSigningKey("qiv");
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    std::vector<Case> cases = {
        {"SKF_EnumDev", [](ULONG *len) { return SKF_EnumDev(TRUE, nullptr, len); }},
        {"SKF_ExportPublicKey", [&](ULONG *len) { return SKF_ExportPublicKey(c, TRUE, nullptr, len); }},
        {"SKF_DigestFinal", [&](ULONG *len) { return SKF_DigestFinal(hash, nullptr, len); }},
        {"SKF_EnumFiles", [&](ULONG *len) { return SKF_EnumFiles(s.app, nullptr, len); }},
    };
    for (auto &k : cases) {
        // Arguments after the result are count 1 and zero-length true.
        injectFault(env, k.function, SAR_FAIL, 1, true);
        // 1234 is a sentinel, so a length left untouched cannot pass as the zero answer.
        ULONG len = 1234;
        EXPECT_EQ(k.call(&len), SAR_OK) << k.function;
        EXPECT_EQ(len, 0u) << k.function;
    }
    // After the faulted query, the real SM3 size query still reports 32, so the zero-length answer
    // left the hash handle usable.
    ULONG len = 0;
    EXPECT_EQ(SKF_DigestFinal(hash, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 32u);
}

// Skip 2 with count 2 lets two calls run normally, then fails the next two, then lets calls run
// again.
TEST_F(TokenTest, SkippedCallsRunNormallyBeforeTheFault) {
    Session s;
    DEVINFO info{};
    injectFault(env, "SKF_GetDevInfo", SAR_FAIL, 2, false, 2);
    // Calls of other functions leave the skips alone.
    BYTE random[4];
    // SKF_GenRandom is a different function, so this call leaves the two skips of SKF_GetDevInfo
    // untouched.
    ASSERT_EQ(SKF_GenRandom(s.dev, random, 4), SAR_OK);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FAIL);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_FAIL);
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);

    // The second call of a size query and fetch fails, the first answers.
    HANDLE hash = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, nullptr, nullptr, 0, &hash), SAR_OK);
    // Skip 1 is spent by the size query with a null buffer, because it is a call of
    // SKF_DigestFinal too.
    injectFault(env, "SKF_DigestFinal", SAR_HASHERR, 1, false, 1);
    ULONG len = 0;
    EXPECT_EQ(SKF_DigestFinal(hash, nullptr, &len), SAR_OK);
    EXPECT_EQ(len, 32u);
    BYTE out[32];
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_HASHERR);
    // The faulted fetch did not touch the hash, so the next fetch still returns the digest.
    EXPECT_EQ(SKF_DigestFinal(hash, out, &len), SAR_OK);

    // A zero-length answer can come after skipped calls too.
    injectFault(env, "SKF_EnumDev", SAR_FAIL, 1, true, 1);
    ULONG size = 0;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_GT(size, 0u);
    size = 1234;
    EXPECT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 0u);
}

// formatControl writes an "sm1 recorded" line even when only a fault is set, then one line per
// fault as name, result, count and answer mode; a skip of 0 adds nothing to the line.
TEST(SoftTokenSettings, FaultLinesWithoutSkipKeepTheirFormat) {
    softtoken::ControlSettings settings;
    settings.faults["SKF_GenRandom"] = softtoken::InjectedFault{10, 1, false, 0};
    EXPECT_EQ(softtoken::formatControl(settings), "sm1 recorded\nfault SKF_GenRandom 10 1 result\n");

    // Fields are given in the order result, count, zero-length, skip, as the line written below
    // shows.
    settings.faults["SKF_EnumDev"] = softtoken::InjectedFault{0, 2, true, 3};
    const std::string text = softtoken::formatControl(settings);
    // The line is searched for rather than compared as a whole, so the check does not depend on
    // the order of the fault lines.
    EXPECT_NE(text.find("fault SKF_EnumDev 0 2 zero-length skip 3\n"), std::string::npos);
    softtoken::ControlSettings back;
    ASSERT_TRUE(softtoken::parseControl(text, &back));
    ASSERT_EQ(back.faults.size(), 2u);
    EXPECT_EQ(back.faults["SKF_EnumDev"].skip, 3u);
    EXPECT_EQ(back.faults["SKF_EnumDev"].count, 2u);
    EXPECT_TRUE(back.faults["SKF_EnumDev"].zeroLength);
    EXPECT_EQ(back.faults["SKF_GenRandom"].skip, 0u);

    // Malformed skip suffixes: a missing number, a number that is not a number, another keyword,
    // and a trailing word.
    for (const char *bad :
         {"fault SKF_GenRandom 10 1 result skip\n", "fault SKF_GenRandom 10 1 result skip x\n",
          "fault SKF_GenRandom 10 1 result after 2\n", "fault SKF_GenRandom 10 1 result skip 2 more\n"})
        EXPECT_FALSE(softtoken::parseControl(bad, &back)) << bad;
}

// The pattern repeats over the buffer (7 bytes give AB CD EF AB CD EF AB), and the count is the
// number of SKF_GenRandom calls it serves.
TEST_F(TokenTest, RandomPatternServesTheNextCalls) {
    Session s;
    setRandomPattern(env, {0xAB, 0xCD, 0xEF}, 2);
    std::vector<BYTE> buf(7);
    ASSERT_EQ(SKF_GenRandom(s.dev, buf.data(), 7), SAR_OK);
    EXPECT_EQ(buf, (std::vector<BYTE>{0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB}));
    std::vector<BYTE> zeros(64, 0);
    // Setting a new pattern replaces the use still left on the previous one; otherwise the next
    // call would start with AB.
    setRandomPattern(env, {0x00}, 1);
    std::vector<BYTE> big(64, 1);
    ASSERT_EQ(SKF_GenRandom(s.dev, big.data(), 64), SAR_OK);
    EXPECT_EQ(big, zeros);
    ASSERT_EQ(SKF_GenRandom(s.dev, big.data(), 64), SAR_OK);
    // With the pattern spent, 64 real random bytes are expected; all zeros would be a failure in
    // practice.
    EXPECT_NE(big, zeros) << "back to real randomness";
}

// Two state directories exist at once; a fault set in the second reaches only sessions that
// connect to it.
TEST(SoftTokenSettings, SettingsBelongToTheirStateDirectory) {
    testsupport::SoftTokenEnv first;
    makeToken(first);
    Session a;
    {
        // The second environment and its fault end with this scope.
        testsupport::SoftTokenEnv second;
        makeToken(second);
        injectFault(second, "SKF_GenRandom", SAR_GENRANDERR);
        BYTE b[4];
        // The connection of the first directory is not affected.
        EXPECT_EQ(SKF_GenRandom(a.dev, b, 4), SAR_OK);
        // A session opened while the second directory is in place connects to it and gets the
        // injected SAR_GENRANDERR.
        Session there;
        EXPECT_EQ(SKF_GenRandom(there.dev, b, 4), SAR_GENRANDERR);
    }
}

// The control file takes back exactly what formatControl writes; anything
// else makes the whole file unreadable rather than a different setting.
TEST(SoftTokenSettings, ControlLinesTheWriterNeverWritesAreRefused) {
    softtoken::ControlSettings back;
    ASSERT_TRUE(softtoken::parseControl("sm1 sm4\nrandom abcd 3\nfault SKF_ReadFile 0 1 zero-length skip 4\n", &back));
    // The text comes back byte for byte, so writer and reader agree on the order of the lines: the
    // sm1 line, then random, then faults.
    EXPECT_EQ(softtoken::formatControl(back), "sm1 sm4\nrandom abcd 3\nfault SKF_ReadFile 0 1 zero-length skip 4\n");
    for (const char *bad : {
             "fault SKF_ReadFile 0 0 result\n",           // a count of zero (the writer drops such a fault)
             "random abcd 0\n",                           // likewise
             "fault SKF_ReadFile 0 1 zergth\n",           // an unknown answer mode
             "sm1 sm3\n",                                 // an unknown SM1 mode
             "sm1 sm4 now\n",                             // trailing words
             "random abcd 3 more\n",                      //
             "fault SKF_ReadFile -1 1 result\n",          // signs, which >> would wrap
             "fault SKF_ReadFile 10 +1 result\n",         //
             "fault SKF_ReadFile 4294967296 1 result\n",  // beyond 32 bits
             "fault SKF_ReadFile 0x10 1 result\n",        //
         })
        EXPECT_FALSE(softtoken::parseControl(bad, &back)) << bad;
}
