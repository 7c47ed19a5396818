// Writing and checking the record of a PIN change.
#include "skf/skf_pin_record.h"

#include "skf/skf_pin.h"
#include "skf/skf_wiped_pin.h"

#include <algorithm>
#include <new>

namespace skf_internal {

namespace {

// Checked by decodePinChangeRecord at offsets 0 to 3, followed by the version at offset 4.
constexpr uint8_t kMagic[4] = {'Q', 'P', 'I', 'N'};
constexpr uint8_t kVersion = 1;
// Magic, version, PIN type, old-PIN flag.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + 1 + 1;
// Longest PIN a record holds; the token takes far shorter ones.
constexpr std::size_t kMaxRecordedPin = 255;

// Index 0 is the administrator file and 1 the user file; pinFileOf maps every type other than
// ADMIN_TYPE to the user file.
constexpr ReplacedFile kPinFiles[] = {
    {kSkfAdminPinFile, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
    {kSkfUserPinFile, SECURE_ANYONE_ACCOUNT, SECURE_ADM_ACCOUNT},
};

// Writes a 4-byte length and then the PIN's bytes with no terminator, so "1234" takes 8 bytes.
void putPin(SkfBytes &out, const std::string &pin) {
    putRecordU32(out, static_cast<ULONG>(pin.size()));
    out.insert(out.end(), pin.begin(), pin.end());
}

// Reads a PIN at *at, moving it past; false when it runs beyond `end`.
bool getPin(const uint8_t *&at, const uint8_t *end, std::string *pin) {
    // At least 4 bytes must remain for the length field itself.
    if (end - at < 4)
        return false;
    const ULONG length = getRecordU32(at);
    at += 4;
    // The bound on length is checked before the remaining bytes, and the comparison uses end minus
    // at, so a corrupt length never moves the pointer past end.
    if (length > kMaxRecordedPin || static_cast<std::size_t>(end - at) < length)
        return false;
    pin->assign(reinterpret_cast<const char *>(at), length);
    at += length;
    return true;
}

}  // namespace

PinChangeRecord::~PinChangeRecord() {
    wipePinText(newPin);
    if (oldPin)
        wipePinText(*oldPin);
}

const ReplacedFile &pinFileOf(int pinType) { return kPinFiles[pinType == ADMIN_TYPE ? 0 : 1]; }

std::string pinRecordName(int pinType) { return recoveryFileName(pinFileOf(pinType)); }

std::optional<SkfBytes> encodePinChangeRecord(const PinChangeRecord &record) {
    if (record.newPin.size() > kMaxRecordedPin || (record.oldPin && record.oldPin->size() > kMaxRecordedPin))
        return std::nullopt;
    try {
        SkfBytes out;
        // Reserving the largest possible record (7 + 8 + 510 + seal) means none of the appends
        // below reallocates the buffer, so no unwiped copy of a PIN is freed.
        out.reserve(kHeaderSize + 8 + 2 * kMaxRecordedPin + kRecordSealSize);
        out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
        out.push_back(kVersion);
        // Any type other than ADMIN_TYPE is stored as USER_TYPE.
        out.push_back(static_cast<uint8_t>(record.pinType == ADMIN_TYPE ? ADMIN_TYPE : USER_TYPE));
        out.push_back(record.oldPin ? 1 : 0);
        putPin(out, record.newPin);
        // Without an old PIN, a zero length is written and the flag above is 0.
        putPin(out, record.oldPin ? *record.oldPin : std::string());
        // The seal is tied to the PIN file's name, so a record made for one file fails the other
        // file's check.
        appendRecordSeal(pinFileOf(record.pinType).name, out);
        return out;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

RecordFound decodePinChangeRecord(int pinType, const SkfBytes &bytes, PinChangeRecord *record) {
    // The smallest whole record has two empty PINs, 15 bytes plus the seal; the seal is checked
    // over all the bytes before any field is read.
    if (bytes.size() < kHeaderSize + 8 + kRecordSealSize || !recordSealHolds(pinFileOf(pinType).name, bytes))
        return RecordFound::notWhole;
    const uint8_t *at = bytes.data();
    const uint8_t *end = bytes.data() + bytes.size() - kRecordSealSize;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), at) || at[4] != kVersion ||
        at[5] != static_cast<uint8_t>(pinType) || at[6] > 1)
        return RecordFound::notWhole;
    const bool oldKnown = at[6] == 1;
    at += kHeaderSize;
    try {
        WipedPin oldPin;
        // Trailing bytes, an empty new PIN, or an old PIN present while the flag is 0 all reject
        // the record. The old PIN is read into a WipedPin so it is wiped on every path.
        if (!getPin(at, end, &record->newPin) || !getPin(at, end, &oldPin.text()) || at != end ||
            record->newPin.empty() || (!oldKnown && !oldPin.text().empty()))
            return RecordFound::notWhole;
        // pinType and oldPin are set only for a whole record, although newPin may already have
        // been filled in by getPin.
        record->pinType = pinType;
        if (oldKnown)
            record->oldPin.emplace(oldPin.text());
    } catch (const std::bad_alloc &) {
        return RecordFound::outOfMemory;
    }
    return RecordFound::whole;
}

}  // namespace skf_internal
