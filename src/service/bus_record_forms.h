// The bus forms of the packed token records: how a record argument is read
// from a method call and built into the packed record the token access
// layer takes, and how a record the token filled is appended to a reply.
//
//   ECCPUBLICKEYBLOB   "(uayay)"      BitLen, XCoordinate, YCoordinate
//   ECCPRIVATEKEYBLOB  "(uay)"        BitLen, PrivateKey
//   ECCCIPHERBLOB      "(ayayayuay)"  XCoordinate, YCoordinate, HASH, CipherLen, Cipher
//   ECCSIGNATUREBLOB   "(ayay)"       r, s
//   ENVELOPEDKEYBLOB   "(uuuay(uayay)(ayayayuay))"
//                      Version, ulSymmAlgID, ulBits, cbEncryptedPriKey, PubKey, ECCCipherBlob
//   BLOCKCIPHERPARAM   "(ayuuu)"      IV, IVLen, PaddingType, FeedBitLen
//
// Reading is two steps. A reader, called with the message positioned at
// the struct, enters it, reads every member into a form and leaves it; it
// applies no length rule. The form's arrays point into the message and are
// valid while the message is referenced. Once the handler has read the
// rest of its arguments it applies the rules with check() and builds the
// record with build(); build() applies the form's own rules again, so no
// record is ever built from arrays that do not fit their fields. Byte
// arrays go to the start of their fields and the rest of a field stays
// zero; nothing is realigned.
//
// Results:
//   readers    0, or the negative errno of the failed read, for
//              the request's checkRead (a member missing at the end of the
//              message or of its container counts as -ENXIO);
//   check()    0, or kBusBadParameters (4097);
//   build()    0, kBusBadParameters, or kBusOutOfMemory (4101) when the
//              storage of a variable-size record cannot be had;
//   appenders  0, or a negative errno (sd-bus's own, or -EOVERFLOW when a
//              cipher record's CipherLen runs past the record's storage).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <span>

#include "bus_record_storage.h"
#include "skf.h"

// A byte array read from a message; points into the message.
using BusBytes = std::span<const uint8_t>;

// Reads one "ay" argument. 0 or the negative read result.
int readBusBytes(sd_bus_message *message, BusBytes *bytes);

// Rule for the two arrays of a public key or a signature.
enum class BusFieldRule {
    kUpTo64,     // 0 to 64 bytes
    kExactly64,  // exactly 64 bytes
};

struct EccPublicKeyForm {
    uint32_t bitLen = 0;
    BusBytes x;
    BusBytes y;

    // Both coordinates under `rule`.
    int check(BusFieldRule rule) const;
    // Zeroes the 132-byte record and fills it: BitLen as sent, each
    // coordinate at the start of its field. Coordinates over 64 bytes: 4097
    // (record left zero).
    int build(ECCPUBLICKEYBLOB *record) const;
};

struct EccPrivateKeyForm {
    uint32_t bitLen = 0;
    BusBytes privateKey;

    // PrivateKey exactly 64 bytes.
    int check() const;
    // check(), then fills the 68-byte record.
    int build(EccPrivateKeyRecord *record) const;
};

struct EccSignatureForm {
    BusBytes r;
    BusBytes s;

    // r and s under `rule`.
    int check(BusFieldRule rule) const;
    // Zeroes the 128-byte record and fills it, r and s at the start of their
    // fields. r or s over 64 bytes: 4097 (record left zero).
    int build(ECCSIGNATUREBLOB *record) const;
};

struct EccCipherForm {
    BusBytes x;
    BusBytes y;
    BusBytes hash;
    uint32_t cipherLen = 0;
    BusBytes cipher;

    // XCoordinate and YCoordinate exactly 64 bytes, HASH exactly 32,
    // CipherLen equal to the length of the Cipher array.
    int check() const;
    // Zeroed storage for the record before the rules are applied. It is
    // sized from the Cipher array that was received (the only size that a
    // record passing check() can have): 165 bytes plus the array's length.
    // 0 or 4101.
    int allocate(EccCipherRecord *record) const;
    // check(), then fills the allocated record at offsets 0, 64, 128, 160
    // and 164. 4097 also when the record has no room for the Cipher bytes.
    int fill(EccCipherRecord *record) const;
    // check(), allocate(), fill(): CipherLen + 165 zeroed bytes.
    int build(EccCipherRecord *record) const;
};

struct EnvelopedKeyForm {
    uint32_t version = 0;
    uint32_t symmAlgId = 0;
    uint32_t bits = 0;
    BusBytes encryptedPriKey;
    EccPublicKeyForm pubKey;
    EccCipherForm cipher;

    // Version 1; ulBits 256; cbEncryptedPriKey 1 to 64 bytes; both public
    // coordinates exactly 64 bytes; the cipher part as EccCipherForm::check.
    // ulSymmAlgID and PubKey.BitLen are not checked.
    int check() const;
    // check(), then CipherLen + 373 zeroed bytes (4101 when they cannot be
    // had) filled at the record's offsets.
    int build(EnvelopedKeyRecord *record) const;
};

struct BlockCipherParamForm {
    BusBytes iv;
    uint32_t ivLen = 0;
    uint32_t paddingType = 0;
    uint32_t feedBitLen = 0;

    // The IV array holds exactly IVLen bytes, and at most 32.
    int check() const;
    // check(), then zeroes the record and fills it: the IV at the start of
    // its field, IVLen, PaddingType and FeedBitLen unchanged.
    int build(BLOCKCIPHERPARAM *record) const;
};

// Readers: "(uayay)", "(uay)", "(ayayayuay)", "(ayay)",
// "(uuuay(uayay)(ayayayuay))" and "(ayuuu)". On failure the form's content
// is unspecified and the message's read position is inside the struct.
int readEccPublicKeyBlob(sd_bus_message *message, EccPublicKeyForm *form);
int readEccPrivateKeyBlob(sd_bus_message *message, EccPrivateKeyForm *form);
int readEccCipherBlob(sd_bus_message *message, EccCipherForm *form);
int readEccSignatureBlob(sd_bus_message *message, EccSignatureForm *form);
int readEnvelopedKeyBlob(sd_bus_message *message, EnvelopedKeyForm *form);
int readBlockCipherParam(sd_bus_message *message, BlockCipherParamForm *form);

// Writers: each opens the struct in the reply, appends the members and
// closes it. Fixed fields are sent whole: 64-byte coordinates, r and s, a
// 32-byte HASH.
int appendEccPublicKeyBlob(sd_bus_message *reply, const ECCPUBLICKEYBLOB *record);
int appendEccSignatureBlob(sd_bus_message *reply, const ECCSIGNATUREBLOB *record);
// `recordSize` is the size of the storage that holds the record: the
// CipherLen bytes from offset 164 are appended only when they lie within
// it (else -EOVERFLOW and nothing is appended).
int appendEccCipherBlob(sd_bus_message *reply, const ECCCIPHERBLOB *record, std::size_t recordSize);
