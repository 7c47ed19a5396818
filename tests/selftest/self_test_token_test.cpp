// The self-tests against a software token: results, and the exact lines
// each path prints.
#include <gtest/gtest.h>

#include <string>

#include "output_capture.h"
#include "selftest/self_test.h"
#include "token_fixture.h"

namespace {

using RandomPokerTest = TokenTest;
using SelfTest = TokenTest;
using KnownAnswerTests = TokenTest;

TEST_F(RandomPokerTest, FixedSamplesFromTheToken) {
    struct Case {
        const char *pattern;  // every byte of the sample
        int result;
        const char *output;
    };
    const Case cases[] = {
        // Bit pairs 00, 01, 10, 11 in turn: V = 0.
        {"1b", 0, ""},
        // One pattern only: V = 3072.
        {"00", kPokerTestFailed, "igamc1: UNDERFLOW as < -MAXLOG(-1524.873812<709.782713)\n"},
        // Blocks 10, 00, 00, 00: V = 1536. Read least significant bit first
        // the blocks would be 00, 00, 00, 01 with the same V, so the order
        // itself is shown by PokerSample.PatternsAreCountedMostSignificantBitsFirst.
        {"80", kPokerTestFailed, "igamc1: UNDERFLOW as < -MAXLOG(-757.913533<709.782713)\n"},
        // Blocks 00, 00, 01, 10: V = 512, far too large, yet no underflow.
        {"06", kPokerTestFailed, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        control({"random", c.pattern, "--count", "1"});
        testsupport::OutputCapture capture;
        EXPECT_EQ(randomPokerTest(), c.result);
        EXPECT_EQ(capture.stdoutText(), c.output);
    }
}

TEST_F(RandomPokerTest, TokenRandomFailureFailsSilently) {
    injectFault("SKF_GenRandom");
    testsupport::OutputCapture capture;
    EXPECT_EQ(randomPokerTest(), kPokerTestFailed);
    EXPECT_EQ(capture.stdoutText(), "");
}

TEST_F(SelfTest, ProvisionedTokenPasses) {
    provision();
    testsupport::OutputCapture capture;
    EXPECT_EQ(selfTest(), 0);
    EXPECT_EQ(capture.stdoutText(), kAllTestsPassed);
    EXPECT_EQ(capture.stderrText(), "");
}

TEST_F(SelfTest, MissingPinFileStopsBeforeAnyPinIsPresented) {
    // A pending fault on PIN verification shows whether a PIN was presented.
    injectFault("SKF_VerifyPIN");
    {
        testsupport::OutputCapture capture;
        EXPECT_EQ(selfTest(), kSelfTestLoginFailed);
        EXPECT_EQ(capture.stdoutText(), "failed to read pin\n");
        // Standard error names the step that failed.
        EXPECT_TRUE(capture.stderrText().ends_with("self test fail at the user PIN login, ret=0x1\n"));
    }
    // The fault is still there: the next presentation meets it.
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), kSkfPinRefused);
    EXPECT_EQ(skfVerifyPIN(USER_TYPE, kFactoryUserPin, nullptr), kSkfOk);
}

TEST_F(SelfTest, RefusedStoredPinUsesOneRetry) {
    provision();
    // A new user PIN set behind the module's back: the PIN file keeps the
    // old one.
    {
        std::string oldPin = kUserPin;
        std::string newPin = "97531975";
        ULONG retries = 0;
        ASSERT_EQ(SKF_ChangePIN(skfHandlerSnapshot().hApp, USER_TYPE, oldPin.data(), newPin.data(), &retries), SAR_OK);
    }
    ULONG maxRetries = 0;
    ULONG before = 0;
    ASSERT_EQ(skfGetPINInfo(USER_TYPE, &maxRetries, &before, nullptr), kSkfOk);
    {
        testsupport::OutputCapture capture;
        EXPECT_EQ(selfTest(), kSelfTestLoginFailed);
        EXPECT_EQ(capture.stdoutText(), "failed to verify pin\n");
    }
    ULONG after = 0;
    ASSERT_EQ(skfGetPINInfo(USER_TYPE, nullptr, &after, nullptr), kSkfOk);
    EXPECT_EQ(after, before - 1);
}

TEST_F(SelfTest, PokerFailingOnceIsRunAgain) {
    provision();
    // The first sample cannot be had, the second is perfectly even.
    injectFault("SKF_GenRandom");
    evenNextRandomSample();
    testsupport::OutputCapture capture;
    EXPECT_EQ(selfTest(), 0);
    EXPECT_EQ(capture.stdoutText(), kAllTestsPassed);
}

TEST_F(SelfTest, PokerFailingTwiceStopsTheRun) {
    provision();
    control({"random", "06", "--count", "2"});
    testsupport::OutputCapture capture;
    EXPECT_EQ(selfTest(), kPokerTestFailed);
    EXPECT_EQ(capture.stdoutText(), "random poker test fail\n");
    EXPECT_EQ(capture.stderrText(), "self test fail at the random poker test, ret=0xe004\n");
}

TEST_F(SelfTest, SoftwareSm4CannotStandInForTheTokenCipher) {
    provision();
    evenNextRandomSample();
    control({"sm1", "sm4"});
    testsupport::OutputCapture capture;
    EXPECT_EQ(selfTest(), kSm4TestFailed);
    // The line has no end: whatever is printed next continues it.
    std::printf("next\n");
    EXPECT_EQ(capture.stdoutText(),
              "success random poker test!\nsuccess sm2 test!\nsuccess sm3 test!\nsm4 test failednext\n");
    EXPECT_EQ(capture.stderrText(), "self test fail at the symmetric (sm4) known-answer test, ret=0xe007\n");
}

TEST_F(SelfTest, ConformanceNeedsAnExportableKey) {
    provision(/*withSigningKey=*/false);
    evenNextRandomSample();
    testsupport::OutputCapture capture;
    EXPECT_EQ(selfTest(), kConformanceTestFailed);
    EXPECT_EQ(capture.stdoutText(), std::string(kAllTestsPassed) + "failed to export public key\n");
    const std::string errors = capture.stderrText();
    EXPECT_NE(errors.find("ERR: export sign public key\n"), std::string::npos) << errors;
    EXPECT_TRUE(errors.ends_with("self test fail at the SM2 conformance test, ret=0xe008\n")) << errors;
}

// Each token failure inside a test reaches that test's code and line.
TEST_F(KnownAnswerTests, TokenFailuresGiveTheirLines) {
    provision();
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, kUserPin, nullptr), kSkfOk);
    struct Case {
        const char *function;  // the token function that fails once
        int (*test)();
        int result;
        const char *output;
    };
    const Case cases[] = {
        {"SKF_ExtECCDecrypt", sm2Test, kSm2TestFailed, "sm2 1 decrypt plainText failed!\n"},
        {"SKF_ExtECCEncrypt", sm2Test, kSm2TestFailed, "sm2 2 encrypt plainText failed!\n"},
        {"SKF_ExtECCVerify", sm2Test, kSm2TestFailed, "sm2 3 verify failed!\n"},
        {"SKF_ExtECCSign", sm2Test, kSm2TestFailed, "sm2 4 sign failed!\n"},
        {"SKF_DigestInit", sm3Test, kSm3TestFailed, "failed to sm3 init\n"},
        {"SKF_DigestUpdate", sm3Test, kSm3TestFailed, "failed to sm3 update\n"},
        {"SKF_DigestFinal", sm3Test, kSm3TestFailed, "failed to sm3 final\n"},
        // A failed close of the hash handle is not reported.
        {"SKF_CloseHandle", sm3Test, 0, "success sm3 test!\n"},
        {"SKF_ExtECCEncrypt", sm4Test, kSm4TestFailed, "failed to ext sm2 encrypt\n"},
        {"SKF_SetSymmKey", sm4Test, kSm4TestFailed, "failed to gen session key\n"},
        {"SKF_EncryptInit", sm4Test, kSm4TestFailed, "failed to encrypt init\n"},
        {"SKF_EncryptUpdate", sm4Test, kSm4TestFailed, "failed to encrypt update\n"},
        {"SKF_EncryptFinal", sm4Test, kSm4TestFailed, "failed to encrypt final\n"},
        {"SKF_DecryptInit", sm4Test, kSm4TestFailed, "failed to decrypt init\n"},
        {"SKF_DecryptUpdate", sm4Test, kSm4TestFailed, "failed to decrypt update\n"},
        {"SKF_DecryptFinal", sm4Test, kSm4TestFailed, "failed to decrypt final\n"},
        {"SKF_CloseHandle", sm4Test, 0, "success sm4 test!\nfailed to close the hSessionKey\n"},
        {"SKF_GenRandom", conformanceTest, kConformanceTestFailed, "failed to gen random"},
        {"SKF_ExportPublicKey", conformanceTest, kConformanceTestFailed, "failed to export public key\n"},
        {"SKF_DigestInit", conformanceTest, kConformanceTestFailed, "failed to sm3 init\n"},
        {"SKF_DigestUpdate", conformanceTest, kConformanceTestFailed, "failed to sm3 update\n"},
        {"SKF_DigestFinal", conformanceTest, kConformanceTestFailed, "failed to sm3 final\n"},
        {"SKF_ECCSignData", conformanceTest, kConformanceTestFailed, "failed to sm2 sign\n"},
        {"SKF_ECCVerify", conformanceTest, kConformanceTestFailed, "failed to sm2 verify\n"},
        {"SKF_CloseHandle", conformanceTest, 0, "failed to close the hHash\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        injectFault(c.function);
        testsupport::OutputCapture capture;
        EXPECT_EQ(c.test(), c.result);
        EXPECT_EQ(capture.stdoutText(), c.output);
    }
}

// A token that claims success but answers nothing, or the wrong thing,
// fails the known-answer comparison. An empty answer is no match, though no
// byte of it differs from the stored one.
TEST_F(KnownAnswerTests, EmptyOrWrongAnswersFail) {
    provision();
    ASSERT_EQ(skfVerifyPIN(USER_TYPE, kUserPin, nullptr), kSkfOk);
    struct Case {
        const char *function;  // the token function that does nothing
        int count;             // for this many calls
        int (*test)();
        int result;
        const char *output;
    };
    const Case cases[] = {
        // Both the size query and the decryption report no plaintext.
        {"SKF_ExtECCDecrypt", 2, sm2Test, kSm2TestFailed, "sm2 1 test failed!\n"},
        // The new cipher blob stays empty and cannot be decrypted.
        {"SKF_ExtECCEncrypt", 1, sm2Test, kSm2TestFailed, "sm2 2 decrypt plainText failed!\n"},
        // The new signature stays empty and does not verify.
        {"SKF_ExtECCSign", 1, sm2Test, kSm2TestFailed, "sm2 5 verify failed!\n"},
        // The message is left out: the digest of nothing.
        {"SKF_DigestUpdate", 1, sm3Test, kSm3TestFailed, "sm3 test failed\n"},
        // No ciphertext at all.
        {"SKF_EncryptUpdate", 1, sm4Test, kSm4TestFailed, "sm4 test failed"},
        // The right ciphertext, but no plaintext back.
        {"SKF_DecryptUpdate", 1, sm4Test, kSm4TestFailed, "sm4 test failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        injectEmptyAnswer(c.function, c.count);
        testsupport::OutputCapture capture;
        EXPECT_EQ(c.test(), c.result);
        EXPECT_EQ(capture.stdoutText(), c.output);
        control({"fault", "clear"});
    }
}

}  // namespace
