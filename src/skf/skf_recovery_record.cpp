// Writing and checking the record of a recovery copy.
#include "skf/skf_recovery_record.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "crypto/sm3.h"

namespace skf_internal {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'R', 'C', 'V'};
constexpr uint8_t kVersion = 1;
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + 1 + 4 + 4 + 4;
constexpr std::size_t kSealSize = SM3_DIGEST_SIZE;

void putU32(SkfBytes &out, ULONG value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

ULONG getU32(const uint8_t *at) {
    return static_cast<ULONG>(at[0]) | static_cast<ULONG>(at[1]) << 8 | static_cast<ULONG>(at[2]) << 16 |
           static_cast<ULONG>(at[3]) << 24;
}

void seal(const char *fileName, const uint8_t *record, std::size_t length, uint8_t digest[SM3_DIGEST_SIZE]) {
    SM3_CTX ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, reinterpret_cast<const uint8_t *>(fileName), std::strlen(fileName));
    sm3_update(&ctx, record, length);
    sm3_finish(&ctx, digest);
}

}  // namespace

std::optional<SkfBytes> encodeRecoveryRecord(const char *fileName, const RecoveryRecord &record) {
    if (record.content.size() > std::numeric_limits<ULONG>::max() - kHeaderSize - kSealSize)
        return std::nullopt;
    try {
        SkfBytes out;
        out.reserve(kHeaderSize + record.content.size() + kSealSize);
        out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
        out.push_back(kVersion);
        out.push_back(record.present ? 1 : 0);
        putU32(out, record.readRights);
        putU32(out, record.writeRights);
        putU32(out, static_cast<ULONG>(record.content.size()));
        out.insert(out.end(), record.content.begin(), record.content.end());
        uint8_t digest[SM3_DIGEST_SIZE];
        seal(fileName, out.data(), out.size(), digest);
        out.insert(out.end(), std::begin(digest), std::end(digest));
        return out;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

std::optional<RecoveryRecord> decodeRecoveryRecord(const char *fileName, const SkfBytes &bytes) {
    if (bytes.size() < kHeaderSize + kSealSize)
        return std::nullopt;
    const uint8_t *p = bytes.data();
    if (!std::equal(std::begin(kMagic), std::end(kMagic), p) || p[4] != kVersion || p[5] > 1)
        return std::nullopt;
    const ULONG length = getU32(p + 14);
    if (length != bytes.size() - kHeaderSize - kSealSize)
        return std::nullopt;
    uint8_t digest[SM3_DIGEST_SIZE];
    seal(fileName, p, bytes.size() - kSealSize, digest);
    if (!std::equal(std::begin(digest), std::end(digest), p + bytes.size() - kSealSize))
        return std::nullopt;
    // An absent file has no content.
    if (p[5] == 0 && length != 0)
        return std::nullopt;
    try {
        RecoveryRecord record;
        record.present = p[5] == 1;
        record.readRights = getU32(p + 6);
        record.writeRights = getU32(p + 10);
        record.content.assign(p + kHeaderSize, p + kHeaderSize + length);
        return record;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

}  // namespace skf_internal
