// Replacing a token file with new content, failure-safe where the SKF
// interface lets it be: the token has no atomic replace, so the file is
// deleted and created again, and a failed create or write puts the previous
// content back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "skf/skf_result.h"

namespace skf_internal {

// A pointer the token may read from even when there is nothing to read.
BYTE *readableBytes(const uint8_t *data);

// Replaces `fileName` in `app` with exactly `length` bytes of `data`, created
// with the given rights. The previous content is read first (the file may be
// missing); a failure of the create or the write writes it back (with its
// old rights) and never leaves a created file unwritten. One "ERR: " line on
// failure, which says what became of the previous content. 0; 1.
int replaceTokenFile(HAPPLICATION app, const char *fileName, const uint8_t *data, std::size_t length, ULONG readRights,
                     ULONG writeRights);

}  // namespace skf_internal
