/*
 * Generates 256 random bytes and exports the user container's public key. It hashes the data with
 * SM3, seeded with that key and the signer id, then signs the digest with SM2 in the container and
 * verifies the signature. The first step that fails prints a message and returns
 * kConformanceTestFailed; when every step succeeds it returns kSelfTestPassed.
 */
#include "selftest/conformance_test.h"

#include <array>
#include <cstring>

#include "selftest/known_answer.h"
#include "selftest/result_codes.h"
#include "selftest/signer_id.h"

namespace {

constexpr std::size_t kRandomBytes = 256;

int failConformance(const char *message) {
    printLine(message);
    return kConformanceTestFailed;
}

// The exported key as a record. A blob shorter than the record is no key;
// of a longer one only the record's bytes are read.
bool takePublicKey(const SkfBytes &exported, ECCPUBLICKEYBLOB *key) {
    // Only a blob at least as long as the record is copied, so the memcpy never reads past its
    // end.
    if (exported.size() < sizeof(ECCPUBLICKEYBLOB)) {
        return false;
    }
    std::memcpy(key, exported.data(), sizeof(ECCPUBLICKEYBLOB));
    return true;
}

}  // namespace

int conformanceTest() {
    std::array<uint8_t, kRandomBytes> data{};
    // The random bytes are only input to the hash; their value is never checked.
    if (skfGenRandom(data.data(), static_cast<ULONG>(data.size())) != kSkfOk) {
        printWithoutLineEnd("failed to gen random");
        return kConformanceTestFailed;
    }

    SkfBytes exported;
    ECCPUBLICKEYBLOB publicKey{};
    if (skfExportPublicKey(kSkfUserContainer, 1, &exported) != kSkfOk || !takePublicKey(exported, &publicKey)) {
        return failConformance("failed to export public key");
    }

    TokenHandle hash("failed to close the hHash");
    // The public key and signer id go into the hash's initial state, so the digest is bound to
    // this signer.
    if (skfSM3Init(&publicKey, kSignerId, kSignerIdLength, hash.out()) != kSkfOk) {
        return failConformance("failed to sm3 init");
    }
    if (skfSM3Update(hash.get(), data.data(), static_cast<ULONG>(data.size())) != kSkfOk) {
        return failConformance("failed to sm3 update");
    }
    SkfBytes digest;
    if (skfSM3Final(hash.get(), &digest) != kSkfOk) {
        return failConformance("failed to sm3 final");
    }

    // The same digest and length go to both sign and verify, so the verify checks exactly what was
    // signed.
    const auto digestLength = static_cast<ULONG>(digest.size());
    ECCSIGNATUREBLOB signature{};
    if (skfSM2SignData(kSkfUserContainer, digest.data(), digestLength, &signature) != kSkfOk) {
        return failConformance("failed to sm2 sign");
    }
    if (skfSM2VerifyData(kSkfUserContainer, digest.data(), digestLength, &signature) != kSkfOk) {
        return failConformance("failed to sm2 verify");
    }
    return kSelfTestPassed;
}
