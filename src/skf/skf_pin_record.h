// The record a PIN change or a user-PIN unblock leaves on the token while
// the token's PIN and its stored copy (the PIN file) may disagree: written
// and read back before the token's PIN is touched, removed once the PIN
// file holds the PIN the token has. A record found at a connection means
// that the change was cut off; the PINs it names let the recovery find out
// which one the token holds and make the PIN file hold that one
// (skf_pin_recovery.h).
//
// It is kept as the PIN file's recovery file ("userPIN.rcv", "superPIN.rcv")
// with the PIN file's rights: readable by anyone like the PIN file itself,
// written only by the administrator.
//
// Layout (integers little-endian): "QPIN", version 1, PIN type, old PIN
// known (0 or 1), new PIN length (4 bytes), the new PIN, old PIN length
// (4), the old PIN, seal (skf_record_seal.h).
#pragma once

#include <optional>
#include <string>

#include "skf/skf_record_seal.h"
#include "skf/skf_replaced_files.h"
#include "skf/skf_result.h"

namespace skf_internal {

struct PinChangeRecord {
    int pinType = USER_TYPE;
    // The PIN the change gives the token.
    std::string newPin;
    // The PIN the token held before, when the change had verified it (a PIN
    // change); an unblock replaces a PIN it does not know.
    std::optional<std::string> oldPin;

    PinChangeRecord() = default;
    PinChangeRecord(const PinChangeRecord &) = delete;
    PinChangeRecord &operator=(const PinChangeRecord &) = delete;
    ~PinChangeRecord();
};

// The PIN file of a PIN type with the rights it is created with.
const ReplacedFile &pinFileOf(int pinType);
// Its record's name.
std::string pinRecordName(int pinType);

// The record's bytes for the PIN file of its type; nullopt when memory
// runs out.
std::optional<SkfBytes> encodePinChangeRecord(const PinChangeRecord &record);

// The record a PIN file's recovery file holds, into *record: whole only
// when the bytes are exactly one whole, sealed record for that PIN file.
RecordFound decodePinChangeRecord(int pinType, const SkfBytes &bytes, PinChangeRecord *record);

}  // namespace skf_internal
