// The steps on a PIN file and its change record that a PIN change, an
// unblock and their recovery share. None takes the layer's lock; each
// works on the application handle it is given.
#pragma once

#include <string>

#include "skf/skf_pin_record.h"
#include "skf/skf_token_file.h"
#include "skf/skf_wiped_pin.h"

namespace skf_internal {

// True when the file holds exactly what writePinFile writes for `pin`.
bool pinFileHolds(const TokenFileState &file, int pinType, const std::string &pin);

// Writes the PIN file of `pinType` anew: deleted, created with its size
// and rights, the PIN's characters from offset 0 followed by zero bytes,
// and read back. Prints the line of the step that failed ("ERR: delete pin
// file", "ERR: create pin file", "ERR: write pin file, ret:0x%x", "ERR:
// read back pin file: differs" or with the read's result). Needs the
// administrator login. True when done.
bool writePinFile(HAPPLICATION app, int pinType, const std::string &pin);

// Writes the record of a change and reads it back; a record that fails is
// removed again. Needs the administrator login. SAR_OK or the failing
// call's result (SAR_FAIL for a record that reads back otherwise).
ULONG savePinChangeRecord(HAPPLICATION app, const PinChangeRecord &record);

// Removes the record of a change of `pinType` (a missing one counts as
// removed). Needs the administrator login.
ULONG removePinChangeRecord(HAPPLICATION app, int pinType);

}  // namespace skf_internal
