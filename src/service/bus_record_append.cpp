// Appending records the token filled to a reply, every fixed field whole.
#include <cerrno>
#include <cstddef>

#include "bus_record_forms.h"

namespace {

// Appends the bytes as one "ay" array and returns sd-bus's own result, negative on failure.
int appendBytes(sd_bus_message *reply, const uint8_t *bytes, std::size_t size) {
    return sd_bus_message_append_array(reply, 'y', bytes, size);
}

}  // namespace

// Each step runs only while the earlier ones succeeded, so the first negative result is the one
// returned, and the struct stays open in the reply after a failure.
int appendEccPublicKeyBlob(sd_bus_message *reply, const ECCPUBLICKEYBLOB *record) {
    // BitLen is copied to a local so that append_basic reads an ordinary uint32_t rather than a
    // field of the packed record.
    const uint32_t bitLen = record->BitLen;
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "uayay");
    if (r >= 0) {
        r = sd_bus_message_append_basic(reply, 'u', &bitLen);
    }
    if (r >= 0) {
        // The field's size, not BitLen, sets the length: the whole 64-byte coordinate goes out,
        // trailing zeros included.
        r = appendBytes(reply, record->XCoordinate, sizeof record->XCoordinate);
    }
    if (r >= 0) {
        r = appendBytes(reply, record->YCoordinate, sizeof record->YCoordinate);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    // Positive sd-bus results fold to 0.
    return r < 0 ? r : 0;
}

int appendEccSignatureBlob(sd_bus_message *reply, const ECCSIGNATUREBLOB *record) {
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ayay");
    if (r >= 0) {
        r = appendBytes(reply, record->r, sizeof record->r);
    }
    if (r >= 0) {
        r = appendBytes(reply, record->s, sizeof record->s);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : 0;
}

int appendEccCipherBlob(sd_bus_message *reply, const ECCCIPHERBLOB *record, std::size_t recordSize) {
    // The fixed part must lie inside the storage before CipherLen is read from offset 160.
    if (record == nullptr || recordSize < kEccCipherFixedSize) {
        return -EINVAL;
    }
    const uint32_t cipherLen = record->CipherLen;
    // After the check above the subtraction cannot wrap. Example: recordSize 200 leaves room for
    // 36 Cipher bytes, so CipherLen 40 gives -EOVERFLOW before anything is appended.
    if (cipherLen > recordSize - kEccCipherFixedSize) {
        return -EOVERFLOW;
    }
    // The Cipher bytes are reached from the record start at offset 164, since they run past the
    // declared record.
    const auto *base = reinterpret_cast<const uint8_t *>(record);
    int r = sd_bus_message_open_container(reply, SD_BUS_TYPE_STRUCT, "ayayayuay");
    if (r >= 0) {
        r = appendBytes(reply, record->XCoordinate, sizeof record->XCoordinate);
    }
    if (r >= 0) {
        r = appendBytes(reply, record->YCoordinate, sizeof record->YCoordinate);
    }
    if (r >= 0) {
        r = appendBytes(reply, record->HASH, sizeof record->HASH);
    }
    if (r >= 0) {
        r = sd_bus_message_append_basic(reply, 'u', &cipherLen);
    }
    if (r >= 0) {
        r = appendBytes(reply, base + kEccCipherFixedSize, cipherLen);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    return r < 0 ? r : 0;
}
