// Recovering a cut-off PIN change from its record.
#include "skf/skf_pin_recovery.h"

#include <cstdio>
#include <string>

#include "crypto/wipe.h"
#include "skf/skf_pin.h"
#include "skf/skf_pin_file.h"

namespace skf_internal {

namespace {

// The PIN the token was found to hold, and what finding out cost.
struct Finding {
    const std::string *pin = nullptr;
    bool isNew = false;
    int failedTries = 0;
    ULONG remaining = 0;
};

// Verifies the record's PINs, the likelier first, while the token has more
// than one try left (see skf_pin_recovery.h).
Finding findTokenPin(HAPPLICATION app, const PinChangeRecord &record, bool fileHoldsOld, ULONG remaining) {
    struct Candidate {
        const std::string *pin;
        bool isNew;
    };
    Candidate order[2] = {{&record.newPin, true}, {nullptr, false}};
    if (record.oldPin) {
        order[1] = {&*record.oldPin, false};
        if (fileHoldsOld)
            std::swap(order[0], order[1]);
    }
    Finding finding;
    finding.remaining = remaining;
    for (const Candidate &candidate : order) {
        if (candidate.pin == nullptr || finding.remaining <= 1)
            break;
        WipedPin pin{*candidate.pin};
        ULONG left = finding.remaining;
        const ULONG result = SKF_VerifyPIN(app, static_cast<ULONG>(record.pinType), pin.data(), &left);
        if (result == SAR_OK) {
            finding.pin = candidate.pin;
            finding.isNew = candidate.isNew;
            return finding;
        }
        ++finding.failedTries;
        finding.remaining = left;
    }
    return finding;
}

const char *triesNote(int failedTries) { return failedTries > 0 ? " (one try spent finding out)" : ""; }

// Removes the record once the PIN file and the token agree.
Recovery removeRecord(HAPPLICATION app, int pinType, const char *fileName) {
    const ULONG removed = removePinChangeRecord(app, pinType);
    if (removed != SAR_OK) {
        std::fprintf(stderr, "ERR: recover PIN file %s: record not removed 0x%x\n", fileName,
                     static_cast<unsigned>(removed));
        return Recovery::failed;
    }
    return Recovery::recovered;
}

}  // namespace

Recovery recoverPinChange(HAPPLICATION app, int pinType, StoredPinLogin &login) {
    const ReplacedFile &pinFile = pinFileOf(pinType);
    const std::string recordName = pinRecordName(pinType);
    TokenFileState recordFile;
    ULONG result = readTokenFile(app, recordName.c_str(), &recordFile);
    const gmcrypto::detail::WipeOnExit wipeRecord(&recordFile.content);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: recover PIN file %s 0x%x\n", pinFile.name, static_cast<unsigned>(result));
        return Recovery::failed;
    }
    if (!recordFile.present)
        return Recovery::nothingToDo;
    // Only a writer with the PIN file's own write right can have made it.
    if (recordFile.writeRights != pinFile.writeRights) {
        result = deleteTokenFile(app, recordName.c_str());
        std::fprintf(stderr, "ERR: recover PIN file %s: record with write rights 0x%x %s\n", pinFile.name,
                     static_cast<unsigned>(recordFile.writeRights), result == SAR_OK ? "removed unused" : "not used");
        return result == SAR_OK ? Recovery::nothingToDo : Recovery::failed;
    }

    PinChangeRecord record;
    const RecordFound found = decodePinChangeRecord(pinType, recordFile.content, &record);
    if (found == RecordFound::outOfMemory) {
        std::fprintf(stderr, "ERR: recover PIN file %s: out of memory, record kept\n", pinFile.name);
        return Recovery::failed;
    }
    if (found == RecordFound::notWhole) {
        // Cut off while it was written: the token's PIN was not touched.
        if (!login.ensure(pinFile.name) || removeRecord(app, pinType, pinFile.name) == Recovery::failed)
            return Recovery::failed;
        std::printf("recovered PIN file %s: unchanged (a PIN change was cut off before it began)\n", pinFile.name);
        return Recovery::recovered;
    }

    TokenFileState current;
    const bool fileRead = readTokenFile(app, pinFile.name, &current) == SAR_OK;
    const gmcrypto::detail::WipeOnExit wipeCurrent(&current.content);
    const bool fileHoldsOld = fileRead && record.oldPin && pinFileHolds(current, pinType, *record.oldPin);
    ULONG maxRetries = 0;
    ULONG remaining = 0;
    BOOL isDefault = FALSE;
    result = SKF_GetPINInfo(app, static_cast<ULONG>(pinType), &maxRetries, &remaining, &isDefault);
    if (result != SAR_OK) {
        std::fprintf(stderr, "ERR: recover PIN file %s: PIN tries unknown 0x%x, record kept\n", pinFile.name,
                     static_cast<unsigned>(result));
        return Recovery::failed;
    }
    // An unblock that took effect left the token every try (GM/T 0016), and
    // nothing has spent one since but a recovery's try of its PIN, which
    // found it had not: with tries spent it did not take effect.
    const bool unblockNotTaken = !record.oldPin && remaining < maxRetries;
    const Finding finding =
        unblockNotTaken ? Finding{nullptr, false, 0, remaining} : findTokenPin(app, record, fileHoldsOld, remaining);

    if (finding.pin == nullptr) {
        if (record.oldPin) {
            std::fprintf(stderr,
                         "ERR: recover PIN file %s: the token takes neither PIN of the cut-off change (tries left: "
                         "%u), record kept\n",
                         pinFile.name, static_cast<unsigned>(finding.remaining));
            return Recovery::failed;
        }
        // An unblock that did not take effect left the PIN file alone.
        if (!login.ensure(pinFile.name) || removeRecord(app, pinType, pinFile.name) == Recovery::failed)
            return Recovery::failed;
        std::printf("recovered PIN file %s: the cut-off unblock had not taken effect, stored PIN kept%s\n",
                    pinFile.name, triesNote(finding.failedTries));
        return Recovery::recovered;
    }

    // The administrator PIN just verified is the login that writes.
    if (pinType == ADMIN_TYPE)
        login.loggedInByRecovery();
    const bool holds = fileRead && pinFileHolds(current, pinType, *finding.pin);
    if (!holds && (!login.ensure(pinFile.name) || !writePinFile(app, pinType, *finding.pin))) {
        std::fprintf(stderr, "ERR: recover PIN file %s: stored PIN not written, record kept\n", pinFile.name);
        return Recovery::failed;
    }
    if ((holds && !login.ensure(pinFile.name)) || removeRecord(app, pinType, pinFile.name) == Recovery::failed)
        return Recovery::failed;
    std::printf("recovered PIN file %s: the token holds the %s PIN, stored PIN %s%s\n", pinFile.name,
                finding.isNew ? "new" : "earlier", holds ? "kept" : "written", triesNote(finding.failedTries));
    return Recovery::recovered;
}

}  // namespace skf_internal
