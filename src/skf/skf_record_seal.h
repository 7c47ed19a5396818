// The records the layer keeps on the token beside a file (a file's recovery
// copy, a PIN change record): their integers (little-endian, 4 bytes) and
// their seal, SM3 over the name of the file the record belongs to followed
// by the record's bytes, appended to them. A record cut off while it was
// written, or one made for another file, never carries a seal that holds.
#pragma once

#include <cstddef>

#include "skf/skf_result.h"

namespace skf_internal {

inline constexpr std::size_t kRecordSealSize = 32;

inline void putRecordU32(SkfBytes &out, ULONG value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

inline ULONG getRecordU32(const uint8_t *at) {
    return static_cast<ULONG>(at[0]) | static_cast<ULONG>(at[1]) << 8 | static_cast<ULONG>(at[2]) << 16 |
           static_cast<ULONG>(at[3]) << 24;
}

// Appends the seal of the bytes `record` holds so far, for `fileName`.
// Throws std::bad_alloc like any growth of the buffer.
void appendRecordSeal(const char *fileName, SkfBytes &record);

// True when `bytes` ends with the seal, for `fileName`, of what comes
// before it.
bool recordSealHolds(const char *fileName, const SkfBytes &bytes);

// What decoding a record from a file's bytes found. Out of memory says
// nothing about the record: it is kept for a later try, never taken for a
// torn one.
enum class RecordFound { whole, notWhole, outOfMemory };

}  // namespace skf_internal
