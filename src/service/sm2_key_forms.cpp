/*
 * Converts an SM2 public key between four layouts: the 64-byte point, the 128-byte coordinate
 * pair, the token's ECCPUBLICKEYBLOB and SM2_KEY. Each blob field is 64 bytes, but each coordinate
 * is 32, so the copies below work at fixed offsets. coordinatesToSM2Key goes through a blob and
 * keeps only the last 32 bytes of each field.
 */
#include "sm2_key_forms.h"

#include <cstring>

#include "crypto/skf_records.h"

namespace {

constexpr ULONG kSm2BitLength = 256;
constexpr std::size_t kCoordinateSize = 32;
constexpr std::size_t kFieldSize = sizeof(ECCPUBLICKEYBLOB::XCoordinate);
static_assert(kFieldSize == 64 && sizeof(ECCPUBLICKEYBLOB::YCoordinate) == kFieldSize);
static_assert(sizeof(SM2_POINT::x) == kCoordinateSize && sizeof(SM2_POINT::y) == kCoordinateSize);
// Any change to these struct sizes stops the build, so the fixed memcpy offsets below cannot go
// past a buffer.
static_assert(kSm2PointSize == 2 * kCoordinateSize && kSm2CoordinatePairSize == 2 * kFieldSize);

}  // namespace

void pointToEccPublicKeyBlob(const uint8_t point[kSm2PointSize], ECCPUBLICKEYBLOB *blob) {
    if (point == nullptr || blob == nullptr)
        return;
    // Both halves of value are filled before pointToBlob places them in the 64-byte fields.
    SM2_POINT value;
    std::memcpy(value.x, point, kCoordinateSize);
    std::memcpy(value.y, point + kCoordinateSize, kCoordinateSize);
    *blob = skf_records::pointToBlob(value);
}

void eccPublicKeyBlobToSM2Key(const ECCPUBLICKEYBLOB *blob, SM2_KEY *key) {
    if (blob == nullptr || key == nullptr)
        return;
    SM2_POINT point{};
    // The offset is 64 - 32 = 32, so bytes 32..63 of each field become the coordinate. The leading
    // 32 bytes are dropped without any check.
    std::memcpy(point.x, blob->XCoordinate + kFieldSize - kCoordinateSize, kCoordinateSize);
    std::memcpy(point.y, blob->YCoordinate + kFieldSize - kCoordinateSize, kCoordinateSize);
    *key = SM2_KEY{};  // zero private scalar, no cached key object
    key->public_key = point;
}

void coordinatesToEccPublicKeyBlob(const uint8_t coordinates[kSm2CoordinatePairSize], ECCPUBLICKEYBLOB *blob) {
    if (coordinates == nullptr || blob == nullptr)
        return;
    // The blob is zeroed first, so nothing is left unset in the struct apart from BitLen and the
    // two fields written below.
    std::memset(blob, 0, sizeof *blob);
    blob->BitLen = kSm2BitLength;
    std::memcpy(blob->XCoordinate, coordinates, kFieldSize);
    std::memcpy(blob->YCoordinate, coordinates + kFieldSize, kFieldSize);
}

void coordinatesToSM2Key(const uint8_t coordinates[kSm2CoordinatePairSize], SM2_KEY *key) {
    if (coordinates == nullptr || key == nullptr)
        return;
    ECCPUBLICKEYBLOB blob;
    coordinatesToEccPublicKeyBlob(coordinates, &blob);
    eccPublicKeyBlobToSM2Key(&blob, key);
}
