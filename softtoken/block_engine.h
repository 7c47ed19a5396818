// Block-cipher engines that process whole 16-byte blocks: SM4 in ECB or
// CBC (the crypto layer), and SGD_SM1_ECB served from recorded answers or,
// when a test asks for it, by SM4 in its place.
#pragma once

#include <cstdint>
#include <memory>

#include "control.h"
#include "skf.h"

namespace softtoken {

constexpr size_t kBlockSize = 16;
constexpr size_t kSymmetricKeySize = 16;

class BlockEngine {
public:
    virtual ~BlockEngine() = default;
    // len is a multiple of kBlockSize; out may not overlap in.
    virtual ULONG process(const uint8_t *in, size_t len, uint8_t *out) = 0;
};

enum class ChainMode { ecb, cbc };

// An engine for a key of algorithm algId (SGD_SM1_ECB, SGD_SMS4_*), in
// the given direction and chaining; iv is used for CBC only.
ULONG makeBlockEngine(ULONG algId, const uint8_t key[kSymmetricKeySize], bool encrypt, ChainMode mode,
                      const uint8_t iv[kBlockSize], Sm1Mode sm1, std::unique_ptr<BlockEngine> *engine);

bool isSupportedSymmetricAlgorithm(ULONG algId);
// The chaining an algorithm id stands for in encryption and decryption;
// false for MAC-only identifiers.
bool chainModeOf(ULONG algId, ChainMode *mode);

}  // namespace softtoken
