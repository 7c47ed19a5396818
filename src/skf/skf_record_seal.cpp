// Sealing the layer's records on the token with SM3.
#include "skf/skf_record_seal.h"

#include <algorithm>
#include <cstring>

#include "crypto/sm3.h"

namespace skf_internal {

namespace {

// Hashes the file name's characters (no terminator), then the record, so identical record bytes
// sealed for two different files get different digests.
void seal(const char *fileName, const uint8_t *record, std::size_t length, uint8_t digest[SM3_DIGEST_SIZE]) {
    SM3_CTX ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, reinterpret_cast<const uint8_t *>(fileName), std::strlen(fileName));
    sm3_update(&ctx, record, length);
    sm3_finish(&ctx, digest);
}

}  // namespace

// Appending and checking both cut the seal off the record by kRecordSealSize, so it must equal the
// digest's length.
static_assert(kRecordSealSize == SM3_DIGEST_SIZE);

void appendRecordSeal(const char *fileName, SkfBytes &record) {
    uint8_t digest[SM3_DIGEST_SIZE];
    seal(fileName, record.data(), record.size(), digest);
    record.insert(record.end(), std::begin(digest), std::end(digest));
}

bool recordSealHolds(const char *fileName, const SkfBytes &bytes) {
    if (bytes.size() < kRecordSealSize)
        return false;
    uint8_t digest[SM3_DIGEST_SIZE];
    // The last 32 bytes are the claimed seal; everything before them is rehashed. A buffer shorter
    // than 32 bytes cannot hold a seal.
    seal(fileName, bytes.data(), bytes.size() - kRecordSealSize, digest);
    return std::equal(std::begin(digest), std::end(digest), bytes.end() - kRecordSealSize);
}

}  // namespace skf_internal
