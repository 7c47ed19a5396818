// The content of a recovery copy: what a token file held before a replace
// began, or that it did not exist, sealed with an SM3 digest over the
// file's name and the record so that a copy cut off while it was written,
// or one made for another file, is never taken for a good one.
//
// Layout (integers little-endian): "QRCV", version 1, state (0 absent,
// 1 present), read rights (4 bytes), write rights (4), content length (4),
// the content, SM3(file name || everything before the digest) (32).
#pragma once

#include <optional>

#include "skf/skf_record_seal.h"
#include "skf/skf_result.h"
#include "skf/skf_token_file.h"

namespace skf_internal {

// What a recovery copy records: the file's state before the replace.
using RecoveryRecord = TokenFileState;

// The recovery copy's bytes for the file `fileName`; nullopt when memory
// runs out or the content is too long for the layout.
std::optional<SkfBytes> encodeRecoveryRecord(const char *fileName, const RecoveryRecord &record);

// The record a recovery copy of `fileName` holds, into *record: whole only
// when the bytes are exactly one whole, sealed record of that file.
RecordFound decodeRecoveryRecord(const char *fileName, const SkfBytes &bytes, RecoveryRecord *record);

}  // namespace skf_internal
