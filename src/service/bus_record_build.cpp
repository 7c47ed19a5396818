// Length rules of the record forms and the packed records built from them.
#include <cstddef>
#include <cstring>

#include "bus_record_forms.h"
#include "bus_codes.h"

namespace {

// Size of each coordinate, r, s and private-key field in the packed records.
constexpr std::size_t kFieldSize = 64;
constexpr std::size_t kHashSize = 32;
// The only Version and ulBits that EnvelopedKeyForm::check accepts.
constexpr uint32_t kEnvelopeVersion = 1;
constexpr uint32_t kEnvelopeBits = 256;

// Offsets of the packed records, as the token library lays them out.
constexpr std::size_t kCipherX = 0;
constexpr std::size_t kCipherY = 64;
constexpr std::size_t kCipherHash = 128;
constexpr std::size_t kCipherLen = 160;
constexpr std::size_t kEnvVersion = 0;
constexpr std::size_t kEnvSymmAlgId = 4;
constexpr std::size_t kEnvBits = 8;
constexpr std::size_t kEnvEncryptedPriKey = 12;
constexpr std::size_t kEnvPubBitLen = 76;
constexpr std::size_t kEnvPubX = 80;
constexpr std::size_t kEnvPubY = 144;
constexpr std::size_t kEnvCipher = 208;  // the embedded ECCCIPHERBLOB

// These asserts tie the hand-written offsets to the struct layout of skf.h, so a layout change
// stops the build instead of shifting fields; the offsets of 0 are not asserted.
static_assert(offsetof(ECCCIPHERBLOB, YCoordinate) == kCipherY && offsetof(ECCCIPHERBLOB, HASH) == kCipherHash &&
              offsetof(ECCCIPHERBLOB, CipherLen) == kCipherLen);
static_assert(offsetof(ENVELOPEDKEYBLOB, ulSymmAlgID) == kEnvSymmAlgId &&
              offsetof(ENVELOPEDKEYBLOB, ulBits) == kEnvBits &&
              offsetof(ENVELOPEDKEYBLOB, cbEncryptedPriKey) == kEnvEncryptedPriKey &&
              offsetof(ENVELOPEDKEYBLOB, PubKey) == kEnvPubBitLen &&
              offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) == kEnvCipher);
// The public key's coordinates lie 4 and 68 bytes into PubKey: 76 + 4 = 80 and 76 + 68 = 144.
static_assert(kEnvPubX == kEnvPubBitLen + offsetof(ECCPUBLICKEYBLOB, XCoordinate) &&
              kEnvPubY == kEnvPubBitLen + offsetof(ECCPUBLICKEYBLOB, YCoordinate));

// kExactly64 needs 64 bytes and kUpTo64 allows 0 to 64; for example a 32-byte r fits, 65 bytes do
// not.
bool fits(BusBytes bytes, BusFieldRule rule) {
    return rule == BusFieldRule::kExactly64 ? bytes.size() == kFieldSize : bytes.size() <= kFieldSize;
}

// Copies the array to the start of a field that is known to hold it.
void put(uint8_t *base, std::size_t offset, BusBytes bytes) {
    // An empty span may carry a null data pointer, which memcpy must not get even with size 0.
    if (!bytes.empty()) {
        std::memcpy(base + offset, bytes.data(), bytes.size());
    }
}

// A ULONG of the record, in the library's (native, little-endian) order.
void putU32(uint8_t *base, std::size_t offset, uint32_t value) { std::memcpy(base + offset, &value, sizeof value); }

// The cipher part at `base` (an ECCCIPHERBLOB's start) for a form that
// passed check(), with its Cipher bytes.
void putCipher(uint8_t *base, const EccCipherForm &form) {
    put(base, kCipherX, form.x);
    put(base, kCipherY, form.y);
    put(base, kCipherHash, form.hash);
    putU32(base, kCipherLen, form.cipherLen);
    // Cipher goes at 164, right after CipherLen's 4 bytes; the storage must hold cipher.size()
    // bytes from there, which fill() checks and the enveloped record's allocation provides.
    put(base, kEccCipherFixedSize, form.cipher);
}

}  // namespace

int EccPublicKeyForm::check(BusFieldRule rule) const { return fits(x, rule) && fits(y, rule) ? 0 : kBusBadParameters; }

// The record is zeroed before the check, so a refused form leaves all zeros and short coordinates
// leave zero tails.
int EccPublicKeyForm::build(ECCPUBLICKEYBLOB *record) const {
    *record = ECCPUBLICKEYBLOB{};
    // build applies kUpTo64 whatever rule the handler checked; the stricter kExactly64 stays with
    // the caller.
    if (check(BusFieldRule::kUpTo64) != 0) {
        return kBusBadParameters;
    }
    // BitLen goes in as sent, unchecked.
    record->BitLen = bitLen;
    auto *base = reinterpret_cast<uint8_t *>(record);
    put(base, offsetof(ECCPUBLICKEYBLOB, XCoordinate), x);
    put(base, offsetof(ECCPUBLICKEYBLOB, YCoordinate), y);
    return 0;
}

int EccPrivateKeyForm::check() const { return privateKey.size() == kFieldSize ? 0 : kBusBadParameters; }

int EccPrivateKeyForm::build(EccPrivateKeyRecord *record) const {
    ECCPRIVATEKEYBLOB *blob = record->get();
    // explicit_bzero wipes any earlier key bytes before the length check, so a refused form leaves
    // the record zero.
    explicit_bzero(blob, sizeof *blob);
    if (check() != 0) {
        return kBusBadParameters;
    }
    blob->BitLen = bitLen;
    // check() guarantees exactly 64 bytes, filling the field.
    std::memcpy(blob->PrivateKey, privateKey.data(), privateKey.size());
    return 0;
}

int EccSignatureForm::check(BusFieldRule rule) const { return fits(r, rule) && fits(s, rule) ? 0 : kBusBadParameters; }

int EccSignatureForm::build(ECCSIGNATUREBLOB *record) const {
    *record = ECCSIGNATUREBLOB{};
    if (check(BusFieldRule::kUpTo64) != 0) {
        return kBusBadParameters;
    }
    auto *base = reinterpret_cast<uint8_t *>(record);
    put(base, offsetof(ECCSIGNATUREBLOB, r), r);
    put(base, offsetof(ECCSIGNATUREBLOB, s), s);
    return 0;
}

int EccCipherForm::check() const {
    // Example: a 100-byte Cipher array needs CipherLen 100; 99 is refused, so CipherLen always
    // equals the number of bytes copied.
    const bool ok =
        x.size() == kFieldSize && y.size() == kFieldSize && hash.size() == kHashSize && cipherLen == cipher.size();
    return ok ? 0 : kBusBadParameters;
}

// Sized from the received array; once check() passes this equals CipherLen.
int EccCipherForm::allocate(EccCipherRecord *record) const { return record->allocate(cipher.size()); }

int EccCipherForm::fill(EccCipherRecord *record) const {
    // The form and the room are checked again, so fill() after a failed or smaller allocate()
    // copies nothing.
    if (check() != 0 || record->get() == nullptr || record->cipherRoom() < cipher.size()) {
        return kBusBadParameters;
    }
    putCipher(record->bytes(), *this);
    return 0;
}

int EccCipherForm::build(EccCipherRecord *record) const {
    if (check() != 0) {
        return kBusBadParameters;
    }
    // allocate's 4101 is passed on as it is, with the record left empty.
    const int r = allocate(record);
    return r != 0 ? r : fill(record);
}

int EnvelopedKeyForm::check() const {
    // The nested public key must have full 64-byte coordinates here, although
    // EccPublicKeyForm::build alone allows fewer.
    const bool ok = version == kEnvelopeVersion && bits == kEnvelopeBits && !encryptedPriKey.empty() &&
                    encryptedPriKey.size() <= kFieldSize && pubKey.check(BusFieldRule::kExactly64) == 0 &&
                    cipher.check() == 0;
    return ok ? 0 : kBusBadParameters;
}

int EnvelopedKeyForm::build(EnvelopedKeyRecord *record) const {
    if (check() != 0) {
        return kBusBadParameters;
    }
    // The storage is 373 zeroed bytes plus the Cipher bytes, so unused tails such as the rest of
    // cbEncryptedPriKey stay zero; any allocation failure answers 4101.
    if (record->allocate(cipher.cipher.size()) != 0) {
        return kBusOutOfMemory;
    }
    uint8_t *base = record->bytes();
    putU32(base, kEnvVersion, version);
    putU32(base, kEnvSymmAlgId, symmAlgId);
    putU32(base, kEnvBits, bits);
    put(base, kEnvEncryptedPriKey, encryptedPriKey);
    putU32(base, kEnvPubBitLen, pubKey.bitLen);
    put(base, kEnvPubX, pubKey.x);
    put(base, kEnvPubY, pubKey.y);
    // The cipher part starts at 208, which puts its Cipher at 208 + 164 = 372, the end of the
    // fixed part.
    putCipher(base + kEnvCipher, cipher);
    return 0;
}

// IVLen must equal the array's length and be at most MAX_IV_LEN.
int BlockCipherParamForm::check() const { return iv.size() == ivLen && ivLen <= MAX_IV_LEN ? 0 : kBusBadParameters; }

int BlockCipherParamForm::build(BLOCKCIPHERPARAM *record) const {
    *record = BLOCKCIPHERPARAM{};
    if (check() != 0) {
        return kBusBadParameters;
    }
    // The IV goes to the start of its field; bytes past IVLen stay zero.
    put(reinterpret_cast<uint8_t *>(record), offsetof(BLOCKCIPHERPARAM, IV), iv);
    record->IVLen = ivLen;
    record->PaddingType = paddingType;
    record->FeedBitLen = feedBitLen;
    return 0;
}
