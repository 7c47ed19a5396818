// Writing and checking the record of a recovery copy.
#include "skf/skf_recovery_record.h"

#include <algorithm>
#include <limits>
#include <new>

namespace skf_internal {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'R', 'C', 'V'};
constexpr uint8_t kVersion = 1;
// 4 magic bytes, version, state, read rights, write rights and length: 18 bytes. The fields sit at
// offsets 4, 5, 6, 10 and 14.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + 1 + 4 + 4 + 4;
constexpr std::size_t kSealSize = kRecordSealSize;

}  // namespace

std::optional<SkfBytes> encodeRecoveryRecord(const char *fileName, const RecoveryRecord &record) {
    // Keeps the whole record (header, content, seal) countable in a ULONG, so the 4-byte length
    // field and the total size both fit.
    if (record.content.size() > std::numeric_limits<ULONG>::max() - kHeaderSize - kSealSize)
        return std::nullopt;
    // Any bad_alloc from the reserve, the inserts or appendRecordSeal becomes nullopt.
    try {
        SkfBytes out;
        out.reserve(kHeaderSize + record.content.size() + kSealSize);
        out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
        out.push_back(kVersion);
        out.push_back(record.present ? 1 : 0);
        putRecordU32(out, record.readRights);
        putRecordU32(out, record.writeRights);
        putRecordU32(out, static_cast<ULONG>(record.content.size()));
        out.insert(out.end(), record.content.begin(), record.content.end());
        appendRecordSeal(fileName, out);
        return out;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

RecordFound decodeRecoveryRecord(const char *fileName, const SkfBytes &bytes, RecoveryRecord *record) {
    if (bytes.size() < kHeaderSize + kSealSize)
        return RecordFound::notWhole;
    const uint8_t *p = bytes.data();
    if (!std::equal(std::begin(kMagic), std::end(kMagic), p) || p[4] != kVersion || p[5] > 1)
        return RecordFound::notWhole;
    const ULONG length = getRecordU32(p + 14);
    // The length must cover exactly the bytes between header and seal. A 60-byte buffer must
    // declare 60 - 18 - 32 = 10. Only then is the seal checked.
    if (length != bytes.size() - kHeaderSize - kSealSize || !recordSealHolds(fileName, bytes))
        return RecordFound::notWhole;
    // An absent file has no content.
    if (p[5] == 0 && length != 0)
        return RecordFound::notWhole;
    try {
        record->content.assign(p + kHeaderSize, p + kHeaderSize + length);
    } catch (const std::bad_alloc &) {
        return RecordFound::outOfMemory;
    }
    // The state and rights are set only after the content copy succeeds. An outOfMemory result
    // therefore leaves them as they were.
    record->present = p[5] == 1;
    record->readRights = getRecordU32(p + 6);
    record->writeRights = getRecordU32(p + 10);
    return RecordFound::whole;
}

}  // namespace skf_internal
