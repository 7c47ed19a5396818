// Replacing a token file: recovery copy, delete, create, write, read back,
// remove the copy; the previous content back on any failure.
#include "skf/skf_file_replace.h"

#include <cstdio>
#include <limits>
#include <string>

#include "skf/skf_file_recovery.h"
#include "skf/skf_token_file.h"

namespace skf_internal {

namespace {

// "0x<result>", or "differs" for a file read back with other bytes.
struct ResultText {
    explicit ResultText(const WriteOutcome &outcome) {
        if (outcome.failed == WriteStep::readBack && outcome.result == SAR_OK)
            std::snprintf(text, sizeof text, "differs");
        else
            std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(outcome.result));
    }
    char text[16];
};

const char *stepWord(WriteStep step) {
    switch (step) {
    case WriteStep::create:
        return "create";
    case WriteStep::write:
        return "write";
    case WriteStep::readBack:
        return "read back";
    case WriteStep::none:
        break;
    }
    return "";
}

// Writes the record of the previous content to the recovery copy and reads
// it back. A copy that fails is removed again; one that cannot be removed
// is either a good copy of what the file still holds or no record at all,
// and recovery treats both right.
WriteOutcome saveRecoveryCopy(HAPPLICATION app, const ReplacedFile &file, const RecoveryRecord &record) {
    WriteOutcome outcome;
    const auto bytes = encodeRecoveryRecord(file.name, record);
    if (!bytes) {
        outcome.failed = WriteStep::create;
        outcome.result = SAR_MEMORYERR;
        return outcome;
    }
    const std::string copyName = recoveryFileName(file);
    outcome = writeNewTokenFile(app, copyName.c_str(), bytes->data(), static_cast<ULONG>(bytes->size()),
                                file.readRights, file.writeRights);
    if (outcome.failed != WriteStep::none)
        (void)deleteTokenFile(app, copyName.c_str());
    return outcome;
}

// Puts the previous content back after a failed step and removes the
// recovery copy; the words the failure line ends with.
const char *undoReplace(HAPPLICATION app, const ReplacedFile &file, const RecoveryRecord &record) {
    const Restored restored = restoreTokenFile(app, file, record);
    if (restored == Restored::failed)
        return record.present ? ", previous content kept in its recovery copy"
                              : ", unwritten file left until the next connection";
    // A copy that stays is used again at the next connection, where it
    // finds the file as it is now.
    (void)deleteTokenFile(app, recoveryFileName(file).c_str());
    return restored == Restored::writtenBack ? ", previous content written back" : "";
}

}  // namespace

int replaceTokenFile(HAPPLICATION app, const ReplacedFile &file, const uint8_t *data, std::size_t length) {
    if (length > std::numeric_limits<ULONG>::max() || (data == nullptr && length > 0))
        return kSkfFailure;
    // A copy left by a replace that was cut off holds what the file held
    // before it: it goes back first, so that the copy made below is never
    // taken from a half-written file.
    if (recoverReplacedFile(app, file, nullptr) == Recovery::failed)
        return kSkfFailure;

    TokenFileState previous;
    ULONG result = readTokenFile(app, file.name, &previous);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: save CA cert file 0x%x\n", static_cast<unsigned>(result));
        return kSkfFailure;
    }
    const RecoveryRecord &record = previous;
    const WriteOutcome saved = saveRecoveryCopy(app, file, record);
    if (saved.failed != WriteStep::none) {
        std::fprintf(stderr, "ERR: save CA cert file %s\n", ResultText(saved).text);
        return kSkfFailure;
    }

    result = deleteTokenFile(app, file.name);
    if (result != SAR_OK) {
        const char *note = undoReplace(app, file, record);
        std::fprintf(stderr, "ERR: delete CA cert file 0x%x%s\n", static_cast<unsigned>(result), note);
        return kSkfFailure;
    }
    const WriteOutcome written =
        writeNewTokenFile(app, file.name, data, static_cast<ULONG>(length), file.readRights, file.writeRights);
    if (written.failed != WriteStep::none) {
        const char *note = undoReplace(app, file, record);
        std::fprintf(stderr, "ERR: %s CA cert file %s%s\n", stepWord(written.failed), ResultText(written).text, note);
        return kSkfFailure;
    }
    // Until the copy is gone the next connection would put the previous
    // content back: a copy that stays makes the replace a failure.
    result = deleteTokenFile(app, recoveryFileName(file).c_str());
    if (result != SAR_OK) {
        const char *note = undoReplace(app, file, record);
        std::fprintf(stderr, "ERR: delete CA cert file recovery copy 0x%x%s\n", static_cast<unsigned>(result), note);
        return kSkfFailure;
    }
    return kSkfOk;
}

}  // namespace skf_internal
