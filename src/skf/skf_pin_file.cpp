// PIN file and PIN change record steps.
#include "skf/skf_pin_file.h"

#include <algorithm>
#include <cstdio>

#include "crypto/wipe.h"
#include "skf/skf_pin.h"

namespace skf_internal {

// Besides the bytes, the file must exist, have exactly the rights pinFileOf gives its type and be
// exactly kSkfPinFileSize long. For "1234", bytes 0 to 3 must match and bytes 4 to 255 must all be
// zero; a 256-character PIN leaves an empty tail, which all_of accepts.
bool pinFileHolds(const TokenFileState &file, int pinType, const std::string &pin) {
    const ReplacedFile &pinFile = pinFileOf(pinType);
    if (!file.present || file.readRights != pinFile.readRights || file.writeRights != pinFile.writeRights ||
        file.content.size() != kSkfPinFileSize || pin.size() > kSkfPinFileSize)
        return false;
    return std::equal(pin.begin(), pin.end(), file.content.begin()) &&
           std::all_of(file.content.begin() + static_cast<std::ptrdiff_t>(pin.size()), file.content.end(),
                       [](uint8_t byte) { return byte == 0; });
}

bool writePinFile(HAPPLICATION app, int pinType, const std::string &pin) {
    const ReplacedFile &file = pinFileOf(pinType);
    // Checked before the delete, so an oversized PIN leaves the existing file as it was.
    if (pin.size() > kSkfPinFileSize) {
        std::fprintf(stderr, "ERR: write pin file, ret:0x%x\n", static_cast<unsigned>(SAR_INDATALENERR));
        return false;
    }
    // The file is deleted before it is created anew. A failure after this point leaves no PIN file
    // or a wrong one, which the callers put back from the content they kept.
    if (deleteTokenFile(app, file.name) != SAR_OK) {
        std::fprintf(stderr, "ERR: delete pin file\n");
        return false;
    }
    // The buffer starts zero-filled, so "1234" becomes 4 text bytes followed by 252 zero bytes,
    // which is the form pinFileHolds expects.
    SkfBytes bytes(kSkfPinFileSize, 0);
    std::copy(pin.begin(), pin.end(), bytes.begin());
    const WriteOutcome written =
        writeNewTokenFile(app, file.name, bytes.data(), kSkfPinFileSize, file.readRights, file.writeRights);
    // Wiped before the outcome is examined, so the PIN copy is cleared on every path.
    gmcrypto::detail::wipe_bytes(&bytes);
    switch (written.failed) {
    case WriteStep::none:
        return true;
    case WriteStep::create:
        std::fprintf(stderr, "ERR: create pin file\n");
        break;
    case WriteStep::write:
        std::fprintf(stderr, "ERR: write pin file, ret:0x%x\n", static_cast<unsigned>(written.result));
        break;
    case WriteStep::readBack:
        // A read that succeeded but still failed the check means the content read back was
        // different.
        if (written.result == SAR_OK)
            std::fprintf(stderr, "ERR: read back pin file: differs\n");
        else
            std::fprintf(stderr, "ERR: read back pin file 0x%x\n", static_cast<unsigned>(written.result));
        break;
    }
    return false;
}

// Also fails with SAR_MEMORYERR when a PIN is longer than encodePinChangeRecord accepts. The
// record gets the PIN file's rights under the record name, replacing any record already there.
ULONG savePinChangeRecord(HAPPLICATION app, const PinChangeRecord &record) {
    auto bytes = encodePinChangeRecord(record);
    if (!bytes)
        return SAR_MEMORYERR;
    const ReplacedFile &file = pinFileOf(record.pinType);
    const std::string name = pinRecordName(record.pinType);
    ULONG result = deleteTokenFile(app, name.c_str());
    if (result == SAR_OK) {
        const WriteOutcome written = writeNewTokenFile(
            app, name.c_str(), bytes->data(), static_cast<ULONG>(bytes->size()), file.readRights, file.writeRights);
        // A read-back that succeeded but differed reports SAR_OK, so it is turned into SAR_FAIL
        // here.
        result = written.failed == WriteStep::none ? SAR_OK : written.result != SAR_OK ? written.result : SAR_FAIL;
        // This delete's own result is ignored; the write's failure is what gets returned.
        if (result != SAR_OK)
            (void)deleteTokenFile(app, name.c_str());
    }
    // The encoded bytes hold the PINs in clear.
    gmcrypto::detail::wipe_bytes(&*bytes);
    return result;
}

ULONG removePinChangeRecord(HAPPLICATION app, int pinType) {
    return deleteTokenFile(app, pinRecordName(pinType).c_str());
}

}  // namespace skf_internal
