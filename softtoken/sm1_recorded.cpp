/*
 * Serves SM1 single-block requests by table lookup only. For a key in kRecorded, encryption maps
 * the recorded plaintext to its ciphertext and decryption maps it back. Any other key or block
 * returns false.
 */
#include "sm1_recorded.h"

#include <cstring>

namespace softtoken {

namespace {

struct RecordedAnswer {
    uint8_t key[16];
    uint8_t plain[16];
    uint8_t cipher[16];
};

const RecordedAnswer kRecorded[] = {
    {{'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'},
     {0x51, 0xed, 0x5e, 0x22, 0x4e, 0x0a, 0xe8, 0xdf, 0x0d, 0x8a, 0x6a, 0xd0, 0x99, 0xa0, 0xf6, 0x4d},
     {0x78, 0xd7, 0x0f, 0x35, 0x72, 0xdc, 0x8a, 0x87, 0xd8, 0xdf, 0x56, 0xdb, 0xf5, 0x07, 0x3f, 0x6e}},
};

}  // namespace

bool sm1RecordedBlock(const uint8_t key[16], bool encrypt, const uint8_t in[16], uint8_t out[16]) {
    // Several entries may share a key, so a key match whose block differs keeps scanning.
    for (const auto &r : kRecorded) {
        if (std::memcmp(r.key, key, 16) != 0)
            continue;
        const uint8_t *from = encrypt ? r.plain : r.cipher;
        const uint8_t *to = encrypt ? r.cipher : r.plain;
        if (std::memcmp(from, in, 16) == 0) {
            std::memcpy(out, to, 16);
            return true;
        }
    }
    // Nothing was written to out here, so callers must not read it.
    return false;
}

}  // namespace softtoken
