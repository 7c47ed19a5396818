// Whole-file steps on a token file that the replace and its recovery share:
// read a file with its rights, write a new file and check it by reading it
// back, delete a file that may be missing. Each answers the SKF result of
// the call that failed; none prints.
#pragma once

#include <cstdint>

#include "skf/skf_result.h"

namespace skf_internal {

// A pointer the token may read from even when there is nothing to read.
BYTE *readableBytes(const uint8_t *data);

// A token file as the token holds it.
struct TokenFileState {
    bool present = false;
    ULONG readRights = 0;
    ULONG writeRights = 0;
    SkfBytes content;
};

// Reads the whole file. A missing file is no failure (present stays
// false); a read that gives fewer bytes than the file's size is SAR_FAIL.
ULONG readTokenFile(HAPPLICATION app, const char *name, TokenFileState *file);

// The step of writing a new file that failed.
enum class WriteStep { none, create, write, readBack };

struct WriteOutcome {
    WriteStep failed = WriteStep::none;
    // The failing call's result; SAR_OK with readBack: the file was read
    // back but does not hold the data.
    ULONG result = SAR_OK;
};

// Creates the file exactly as large as the data, writes the data and reads
// the file back: anything but the same bytes is a failure (a token may
// answer a write that did not happen with success). A file created here
// stays when a later step fails.
WriteOutcome writeNewTokenFile(HAPPLICATION app, const char *name, const uint8_t *data, ULONG length, ULONG readRights,
                               ULONG writeRights);

// Deletes the file; a file that is not there counts as deleted.
ULONG deleteTokenFile(HAPPLICATION app, const char *name);

}  // namespace skf_internal
