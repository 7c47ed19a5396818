// Storage of the packed token records that handlers build from bus input:
// the two records of variable size (a cipher record and an enveloped key
// pair, whose Cipher bytes run on past the declared record) and the
// private-key record, which is wiped when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "skf.h"

// Byte offsets of the variable part of the two variable-size records.
inline constexpr std::size_t kEccCipherFixedSize = 164;  // Cipher starts here
inline constexpr std::size_t kEnvelopedKeyFixedSize = 372;

// Zeroed storage of the declared size plus a number of Cipher bytes.
class VariableRecordBuffer {
public:
    VariableRecordBuffer() = default;
    VariableRecordBuffer(const VariableRecordBuffer &) = delete;
    VariableRecordBuffer &operator=(const VariableRecordBuffer &) = delete;

    // Replaces any earlier storage with `size` zero bytes. False when the
    // memory cannot be had (the buffer is then empty).
    bool allocate(std::size_t size);
    void reset();
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// An ECCCIPHERBLOB for a given number of Cipher bytes: the declared 165
// bytes plus that number (one byte more than the packed record needs).
class EccCipherRecord {
public:
    // 0, or kBusOutOfMemory (the record is then empty).
    int allocate(std::size_t cipherBytes);
    // Null until allocated.
    ECCCIPHERBLOB *get();
    const ECCCIPHERBLOB *get() const;
    uint8_t *bytes() { return buffer_.data(); }
    const uint8_t *bytes() const { return buffer_.data(); }
    std::size_t size() const { return buffer_.size(); }
    // Cipher bytes the record has room for (CipherLen may not exceed it).
    std::size_t cipherRoom() const { return size() > kEccCipherFixedSize ? size() - kEccCipherFixedSize : 0; }

private:
    VariableRecordBuffer buffer_;
};

// An ENVELOPEDKEYBLOB for a given number of Cipher bytes: the declared 373
// bytes plus that number.
class EnvelopedKeyRecord {
public:
    // 0, or kBusOutOfMemory (the record is then empty).
    int allocate(std::size_t cipherBytes);
    // Null until allocated.
    ENVELOPEDKEYBLOB *get();
    const ENVELOPEDKEYBLOB *get() const;
    uint8_t *bytes() { return buffer_.data(); }
    const uint8_t *bytes() const { return buffer_.data(); }
    std::size_t size() const { return buffer_.size(); }

private:
    VariableRecordBuffer buffer_;
};

// A private-key record in the handler's storage, zero at first and wiped
// when it goes out of scope.
class EccPrivateKeyRecord {
public:
    EccPrivateKeyRecord() = default;
    ~EccPrivateKeyRecord();
    EccPrivateKeyRecord(const EccPrivateKeyRecord &) = delete;
    EccPrivateKeyRecord &operator=(const EccPrivateKeyRecord &) = delete;

    ECCPRIVATEKEYBLOB *get() { return &blob_; }
    const ECCPRIVATEKEYBLOB *get() const { return &blob_; }

private:
    ECCPRIVATEKEYBLOB blob_{};
};
