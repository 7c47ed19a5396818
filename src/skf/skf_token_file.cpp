// Whole-file steps on a token file: read with rights, write and read back,
// delete.
#include "skf/skf_token_file.h"

#include <algorithm>
#include <new>
#include <string>

namespace skf_internal {

namespace {

// A pointer the token may read from or write to even when there are no
// bytes.
BYTE *bufferOf(SkfBytes &bytes) {
    // An empty vector's data() may be null. The token is given this one static byte instead, with
    // a zero length.
    static BYTE empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

}  // namespace

BYTE *readableBytes(const uint8_t *data) {
    static BYTE empty = 0;
    return data != nullptr ? const_cast<BYTE *>(data) : &empty;
}

// *file is cleared first and present is set only after a full read. Every failure therefore
// reports the file as absent, though content may hold bytes.
ULONG readTokenFile(HAPPLICATION app, const char *name, TokenFileState *file) {
    std::string fileName = name;
    FILEATTRIBUTE attributes{};
    *file = TokenFileState{};
    ULONG result = SKF_GetFileInfo(app, fileName.data(), &attributes);
    if (result == SAR_FILE_NOT_EXIST)
        return SAR_OK;
    if (result != SAR_OK)
        return result;
    try {
        // The buffer is sized from the token's reported size before reading. A size too large to
        // allocate is SAR_MEMORYERR, not a token error.
        file->content.assign(attributes.FileSize, 0);
    } catch (const std::bad_alloc &) {
        return SAR_MEMORYERR;
    }
    ULONG read = attributes.FileSize;
    result = SKF_ReadFile(app, fileName.data(), 0, attributes.FileSize, bufferOf(file->content), &read);
    if (result != SAR_OK)
        return result;
    // A read that gives fewer bytes than the file's size is not taken as the whole file.
    if (read != attributes.FileSize)
        return SAR_FAIL;
    file->present = true;
    file->readRights = attributes.ReadRights;
    file->writeRights = attributes.WriteRights;
    return SAR_OK;
}

WriteOutcome writeNewTokenFile(HAPPLICATION app, const char *name, const uint8_t *data, ULONG length, ULONG readRights,
                               ULONG writeRights) {
    std::string fileName = name;
    WriteOutcome outcome;
    outcome.result = SKF_CreateFile(app, fileName.data(), length, readRights, writeRights);
    if (outcome.result != SAR_OK) {
        outcome.failed = WriteStep::create;
        return outcome;
    }
    // readableBytes keeps a null `data` with zero length from reaching the token as a null
    // pointer.
    outcome.result = SKF_WriteFile(app, fileName.data(), 0, readableBytes(data), length);
    if (outcome.result != SAR_OK) {
        outcome.failed = WriteStep::write;
        return outcome;
    }
    TokenFileState written;
    outcome.result = readTokenFile(app, name, &written);
    // A token may report success for a write that did not happen. The file must therefore read
    // back present, the same size and byte for byte equal.
    if (outcome.result != SAR_OK || !written.present || written.content.size() != length ||
        !std::equal(written.content.begin(), written.content.end(), readableBytes(data))) {
        outcome.failed = WriteStep::readBack;
        // A missing file gets SAR_FILE_NOT_EXIST here. Then readBack with SAR_OK always means the
        // bytes differ.
        if (outcome.result == SAR_OK && !written.present)
            outcome.result = SAR_FILE_NOT_EXIST;
    }
    return outcome;
}

ULONG deleteTokenFile(HAPPLICATION app, const char *name) {
    std::string fileName = name;
    const ULONG result = SKF_DeleteFile(app, fileName.data());
    // A file that is already gone counts as deleted, so repeating a delete during recovery
    // succeeds.
    return result == SAR_FILE_NOT_EXIST ? SAR_OK : result;
}

}  // namespace skf_internal
