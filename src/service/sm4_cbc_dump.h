// SM4-CBC with PKCS#7 padding that prints its input and output in hex on
// standard output: "cleartext(N):\t<hex>\n" and "ciphertext(N):\t<hex>\n".
// The key is never printed; the cleartext is, so keep secrets away from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/sm4.h"

// Encrypts `length` bytes into *out (length rounded down to whole blocks,
// plus one block). 0; 4101 when the output cannot be allocated; 4097 for a
// missing argument; 1 when the cipher fails.
int sm4CbcEncryptWithDump(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *data,
                          std::size_t length, std::vector<uint8_t> *out);
// Decrypts and removes the padding. 0; 4101 when the output cannot be
// allocated; 4097 for a missing argument, a length that is not a non-zero
// multiple of 16, or bad padding (then *out is empty and no cleartext line
// is printed).
int sm4CbcDecryptWithDump(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *data,
                          std::size_t length, std::vector<uint8_t> *out);
