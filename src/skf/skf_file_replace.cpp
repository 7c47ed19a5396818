// Replacing a token file: save the previous content, delete, create, write,
// and put the previous content back when the create or the write fails.
#include "skf/skf_file_replace.h"

#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace skf_internal {

BYTE *readableBytes(const uint8_t *data) {
    static BYTE empty = 0;
    return data != nullptr ? const_cast<BYTE *>(data) : &empty;
}

namespace {

// What the file held before the replacement.
struct PreviousFile {
    bool present = false;
    ULONG readRights = 0;
    ULONG writeRights = 0;
    SkfBytes content;
};

// Reads the file's current content; a missing file is no failure.
ULONG readPreviousFile(HAPPLICATION app, std::string &name, PreviousFile *previous) {
    FILEATTRIBUTE attributes{};
    ULONG result = SKF_GetFileInfo(app, name.data(), &attributes);
    if (result == SAR_FILE_NOT_EXIST)
        return SAR_OK;
    if (result != SAR_OK)
        return result;
    try {
        previous->content.assign(attributes.FileSize, 0);
    } catch (const std::bad_alloc &) {
        return SAR_MEMORYERR;
    }
    ULONG read = attributes.FileSize;
    result = SKF_ReadFile(app, name.data(), 0, attributes.FileSize, readableBytes(previous->content.data()), &read);
    if (result != SAR_OK)
        return result;
    // A short read is no copy to restore from.
    if (read != attributes.FileSize)
        return SAR_FAIL;
    previous->present = true;
    previous->readRights = attributes.ReadRights;
    previous->writeRights = attributes.WriteRights;
    return SAR_OK;
}

// Which step of creating and writing a file failed.
enum class FailedStep { none, create, write };

struct WriteOutcome {
    FailedStep failed = FailedStep::none;
    ULONG result = SAR_OK;
    // The write failed and the created file could not be deleted again.
    bool unwrittenFileLeft = false;
};

// Creates the file exactly as large as the data and writes the data; a
// created file whose write fails is deleted again.
WriteOutcome createAndWrite(HAPPLICATION app, std::string &name, const uint8_t *data, ULONG length, ULONG readRights,
                            ULONG writeRights) {
    WriteOutcome outcome;
    outcome.result = SKF_CreateFile(app, name.data(), length, readRights, writeRights);
    if (outcome.result != SAR_OK) {
        outcome.failed = FailedStep::create;
        return outcome;
    }
    outcome.result = SKF_WriteFile(app, name.data(), 0, readableBytes(data), length);
    if (outcome.result != SAR_OK) {
        outcome.failed = FailedStep::write;
        outcome.unwrittenFileLeft = SKF_DeleteFile(app, name.data()) != SAR_OK;
    }
    return outcome;
}

// Puts the previous content back after a failed replacement; the words
// that the failure line ends with.
const char *restorePrevious(HAPPLICATION app, std::string &name, const PreviousFile &previous,
                            const WriteOutcome &failed) {
    if (failed.unwrittenFileLeft)
        return previous.present ? ", previous content lost, unwritten file left" : ", unwritten file left";
    if (!previous.present)
        return "";
    const WriteOutcome restored =
        createAndWrite(app, name, previous.content.data(), static_cast<ULONG>(previous.content.size()),
                       previous.readRights, previous.writeRights);
    if (restored.failed == FailedStep::none)
        return ", previous content written back";
    return restored.unwrittenFileLeft ? ", previous content lost, unwritten file left" : ", previous content lost";
}

}  // namespace

int replaceTokenFile(HAPPLICATION app, const char *fileName, const uint8_t *data, std::size_t length, ULONG readRights,
                     ULONG writeRights) {
    if (length > std::numeric_limits<ULONG>::max() || (data == nullptr && length > 0))
        return kSkfFailure;
    std::string name = fileName;
    PreviousFile previous;
    ULONG result = readPreviousFile(app, name, &previous);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: save CA cert file 0x%x\n", static_cast<unsigned>(result));
        return kSkfFailure;
    }
    result = SKF_DeleteFile(app, name.data());
    if (result != SAR_OK && result != SAR_FILE_NOT_EXIST) {
        std::fprintf(stderr, "ERR: delete CA cert file 0x%x\n", static_cast<unsigned>(result));
        return kSkfFailure;
    }
    const WriteOutcome outcome = createAndWrite(app, name, data, static_cast<ULONG>(length), readRights, writeRights);
    if (outcome.failed == FailedStep::none)
        return kSkfOk;
    const char *restoreNote = restorePrevious(app, name, previous, outcome);
    std::fprintf(stderr, "ERR: %s CA cert file 0x%x%s\n", outcome.failed == FailedStep::create ? "create" : "write",
                 static_cast<unsigned>(outcome.result), restoreNote);
    return kSkfFailure;
}

}  // namespace skf_internal
