/*
 * Hashes a fixed 8-byte message with SM3 on the token, through init, update and final on one hash
 * handle. It compares the digest with the stored one and returns 0xE006 when any step fails.
 */
#include <array>

#include "selftest/known_answer.h"
#include "selftest/known_answer_tests.h"
#include "selftest/result_codes.h"

namespace {

// GB/T 32905 digest of an 8-byte message.
constexpr std::array<uint8_t, 8> kMessage = {0xe4, 0x59, 0x4d, 0xdf, 0x27, 0x6d, 0x60, 0x44};
constexpr std::array<uint8_t, 32> kDigest = {
    0x66, 0x36, 0x4d, 0x77, 0x4a, 0x5c, 0xdc, 0x2b, 0x95, 0x73, 0xfe, 0xaf, 0x26, 0x65, 0x43, 0xb1,
    0x48, 0x3c, 0xa3, 0xa7, 0x39, 0xac, 0x8a, 0xb2, 0xe6, 0x11, 0x9b, 0x8d, 0xeb, 0x8c, 0x7e, 0x6d,
};

int failSm3(const char *message) {
    printLine(message);
    return kSm3TestFailed;
}

}  // namespace

// The hash handle is closed by TokenHandle on every return, including the failure returns.
int sm3Test() {
    // A failed close of the hash handle is not reported.
    TokenHandle hash(nullptr);
    if (skfSM3Init(nullptr, nullptr, 0, hash.out()) != kSkfOk) {
        return failSm3("failed to sm3 init");
    }
    if (skfSM3Update(hash.get(), kMessage.data(), static_cast<ULONG>(kMessage.size())) != kSkfOk) {
        return failSm3("failed to sm3 update");
    }
    SkfBytes digest;
    if (skfSM3Final(hash.get(), &digest) != kSkfOk) {
        return failSm3("failed to sm3 final");
    }
    // A digest of any other length fails, including an empty one.
    if (!matchesKnownAnswer(digest, kDigest)) {
        return failSm3("sm3 test failed");
    }
    printLine("success sm3 test!");
    return kSelfTestPassed;
}
