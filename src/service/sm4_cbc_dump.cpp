/*
 * Wraps the crypto layer's SM4-CBC padding calls with argument checks, an early reserve of the
 * output vector and hex dumps of input and output. Each call checks its arguments, prints its
 * input, reserves *out, runs the cipher and prints the result only on success. A call that fails
 * after the check prints just its input line.
 */
#include "sm4_cbc_dump.h"

#include <cstdio>
#include <new>

#include "bus_codes.h"

namespace {

constexpr int kCipherFailure = 1;

// Prints one labelled line; a zero length prints the label and an empty hex field.
void dump(const char *name, const uint8_t *data, std::size_t length) {
    std::printf("%s(%zu):\t", name, length);
    for (std::size_t i = 0; i < length; ++i)
        std::printf("%02x", data[i]);
    std::printf("\n");
}

// Room for `size` bytes, so that the cipher's own resize cannot throw.
bool reserve(std::vector<uint8_t> *out, std::size_t size) {
    try {
        out->clear();
        out->reserve(size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

// Null data is accepted only with a zero length, so an empty input is valid.
bool argumentsMissing(const uint8_t *key, const uint8_t *iv, const uint8_t *data, std::size_t length,
                      const std::vector<uint8_t> *out) {
    return key == nullptr || iv == nullptr || out == nullptr || (data == nullptr && length != 0);
}

}  // namespace

int sm4CbcEncryptWithDump(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *data,
                          std::size_t length, std::vector<uint8_t> *out) {
    if (argumentsMissing(key, iv, data, length, out))
        return kBusBadParameters;
    dump("cleartext", data, length);
    // The padded size: 20 bytes give 16 + 16 = 32, and 32 bytes get a whole extra block, 48.
    if (!reserve(out, length - length % SM4_BLOCK_SIZE + SM4_BLOCK_SIZE))
        return kBusOutOfMemory;
    if (sm4_cbc_padding_encrypt(key, iv, data, length, out) != 1)
        return kCipherFailure;
    dump("ciphertext", out->data(), out->size());
    return 0;
}

int sm4CbcDecryptWithDump(const uint8_t key[SM4_KEY_SIZE], const uint8_t iv[SM4_BLOCK_SIZE], const uint8_t *data,
                          std::size_t length, std::vector<uint8_t> *out) {
    if (argumentsMissing(key, iv, data, length, out))
        return kBusBadParameters;
    dump("ciphertext", data, length);
    if (!reserve(out, length))
        return kBusOutOfMemory;
    // A bad length or padding: the crypto layer wipes and empties *out.
    if (sm4_cbc_padding_decrypt(key, iv, data, length, out) != 1)
        return kBusBadParameters;
    dump("cleartext", out->data(), out->size());
    return 0;
}
