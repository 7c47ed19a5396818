// Replacing a token file with new content so that a failure or a crash at
// any step leaves the file with its previous content or the new one: the
// token has no atomic replace, so the previous content (or the fact that
// there was none) goes to the file's recovery copy first, the file is
// deleted, created and written and read back, and only then is the copy
// removed. A failure puts the previous content back; a crash leaves the
// copy, which the next connection uses (skf_file_recovery.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "skf/skf_replaced_files.h"
#include "skf/skf_result.h"

namespace skf_internal {

// Replaces the file with exactly `length` bytes of `data`, created with the
// file's rights. A recovery copy of the file still on the token is used
// first. Needs the rights to write the file (and its recovery copy). One
// "ERR: " line on failure, which says what became of the previous content.
// 0; 1.
int replaceTokenFile(HAPPLICATION app, const ReplacedFile &file, const uint8_t *data, std::size_t length);

}  // namespace skf_internal
