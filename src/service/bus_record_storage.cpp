/*
 * Allocates the zeroed heap storage of the two variable-size records and wipes the private-key
 * record when it is destroyed. The static asserts pin the start of Cipher, 164 and 372 bytes, to
 * the layout of skf.h. Each record's allocate() adds the Cipher length to the size of the declared
 * struct, refuses a sum that would overflow, and on any failure leaves the record empty so that
 * get() gives null.
 */
#include "bus_record_storage.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "bus_codes.h"

static_assert(offsetof(ECCCIPHERBLOB, Cipher) == kEccCipherFixedSize, "ECCCIPHERBLOB Cipher offset");
static_assert(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher) == kEnvelopedKeyFixedSize,
              "ENVELOPEDKEYBLOB Cipher offset");

bool VariableRecordBuffer::allocate(std::size_t size) {
    // Resetting first means a failed allocation never leaves the old storage in place.
    reset();
    // nothrow new gives null instead of throwing, and the trailing () sets every byte to zero.
    bytes_.reset(new (std::nothrow) uint8_t[size]());
    if (!bytes_) {
        return false;
    }
    size_ = size;
    return true;
}

void VariableRecordBuffer::reset() {
    bytes_.reset();
    size_ = 0;
}

namespace {

// Declared size plus cipherBytes, or false when the sum cannot be stored.
bool recordSize(std::size_t declared, std::size_t cipherBytes, std::size_t *size) {
    // Example: declared 165 with cipherBytes of SIZE_MAX - 100 would wrap, so it is refused and
    // answered as out of memory.
    if (cipherBytes > std::numeric_limits<std::size_t>::max() - declared) {
        return false;
    }
    *size = declared + cipherBytes;
    return true;
}

}  // namespace

int EccCipherRecord::allocate(std::size_t cipherBytes) {
    std::size_t size = 0;
    if (!recordSize(sizeof(ECCCIPHERBLOB), cipherBytes, &size) || !buffer_.allocate(size)) {
        buffer_.reset();
        return kBusOutOfMemory;
    }
    return 0;
}

ECCCIPHERBLOB *EccCipherRecord::get() {
    // Size 0 means never allocated or a failed allocation; any allocated record is at least the
    // declared struct's size.
    return size() == 0 ? nullptr : reinterpret_cast<ECCCIPHERBLOB *>(buffer_.data());
}

const ECCCIPHERBLOB *EccCipherRecord::get() const {
    return size() == 0 ? nullptr : reinterpret_cast<const ECCCIPHERBLOB *>(buffer_.data());
}

int EnvelopedKeyRecord::allocate(std::size_t cipherBytes) {
    std::size_t size = 0;
    if (!recordSize(sizeof(ENVELOPEDKEYBLOB), cipherBytes, &size) || !buffer_.allocate(size)) {
        buffer_.reset();
        return kBusOutOfMemory;
    }
    return 0;
}

ENVELOPEDKEYBLOB *EnvelopedKeyRecord::get() {
    return size() == 0 ? nullptr : reinterpret_cast<ENVELOPEDKEYBLOB *>(buffer_.data());
}

const ENVELOPEDKEYBLOB *EnvelopedKeyRecord::get() const {
    return size() == 0 ? nullptr : reinterpret_cast<const ENVELOPEDKEYBLOB *>(buffer_.data());
}

// explicit_bzero is not dropped as a dead store, so the key bytes are cleared before the storage
// goes.
EccPrivateKeyRecord::~EccPrivateKeyRecord() { explicit_bzero(&blob_, sizeof blob_); }
