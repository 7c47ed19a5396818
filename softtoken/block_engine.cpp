/*
 * Turns an SKF algorithm id into a BlockEngine that works on whole 16-byte blocks. Under
 * Sm1Mode::recorded, SGD_SM1_ECB gets an engine that looks up recorded per-block answers for its
 * key. Every other supported id gets an SM4 context in ECB or CBC. chainModeOf gives the chaining
 * used for encryption and decryption, and the MAC id has none. Engines keep no partial block, so
 * callers such as CipherStream and MacStream buffer leftover bytes themselves.
 */
#include "block_engine.h"

#include <cstring>

#include "sm1_recorded.h"
#include "crypto/sm4.h"

namespace softtoken {

namespace {

class Sm4Engine : public BlockEngine {
public:
    bool init(const uint8_t key[16], bool encrypt, ChainMode mode, const uint8_t iv[16]) {
        return ctx_.init(mode == ChainMode::cbc ? Sm4Mode::cbc : Sm4Mode::ecb, encrypt, key, iv, false) == 1;
    }
    ULONG process(const uint8_t *in, size_t len, uint8_t *out) override {
        if (len == 0)
            return SAR_OK;
        size_t outLen = 0;
        // Output must equal input in length: the SM4 context may hold back no bytes, so callers
        // pass whole blocks only.
        if (ctx_.update(in, len, out, &outLen) != 1 || outLen != len)
            return SAR_FAIL;
        return SAR_OK;
    }

private:
    SM4_CTX ctx_;
};

// SM1 is not public: only recorded known answers are available.
class Sm1RecordedEngine : public BlockEngine {
public:
    Sm1RecordedEngine(const uint8_t key[16], bool encrypt) : encrypt_(encrypt) { std::memcpy(key_, key, sizeof key_); }
    // The copied key bytes are wiped when the engine is destroyed.
    ~Sm1RecordedEngine() override { explicit_bzero(key_, sizeof key_); }
    ULONG process(const uint8_t *in, size_t len, uint8_t *out) override {
        // Each block is looked up separately. The first block without a recorded answer fails with
        // SAR_NOTSUPPORTYETERR, and earlier blocks have already been written to out.
        for (size_t off = 0; off < len; off += kBlockSize)
            if (!sm1RecordedBlock(key_, encrypt_, in + off, out + off))
                return SAR_NOTSUPPORTYETERR;
        return SAR_OK;
    }

private:
    uint8_t key_[16];
    bool encrypt_;
};

}  // namespace

bool isSupportedSymmetricAlgorithm(ULONG algId) {
    // Exactly four ids are accepted; SGD_SMS4_MAC passes here but has no chaining mode in
    // chainModeOf.
    return algId == SGD_SM1_ECB || algId == SGD_SMS4_ECB || algId == SGD_SMS4_CBC || algId == SGD_SMS4_MAC;
}

bool chainModeOf(ULONG algId, ChainMode *mode) {
    switch (algId) {
    case SGD_SM1_ECB:
    case SGD_SMS4_ECB:
        *mode = ChainMode::ecb;
        return true;
    case SGD_SMS4_CBC:
        *mode = ChainMode::cbc;
        return true;
    default:
        return false;
    }
}

ULONG makeBlockEngine(ULONG algId, const uint8_t key[kSymmetricKeySize], bool encrypt, ChainMode mode,
                      const uint8_t iv[kBlockSize], Sm1Mode sm1, std::unique_ptr<BlockEngine> *engine) {
    if (!isSupportedSymmetricAlgorithm(algId))
        return SAR_NOTSUPPORTYETERR;
    // Recorded SM1 answers exist only block by block, so only ECB is possible. MacStream asks for
    // ECB in this case and does the CBC chaining itself.
    if (algId == SGD_SM1_ECB && sm1 == Sm1Mode::recorded) {
        if (mode != ChainMode::ecb)
            return SAR_NOTSUPPORTYETERR;
        *engine = std::make_unique<Sm1RecordedEngine>(key, encrypt);
        return SAR_OK;
    }
    // Every other case, including SGD_SM1_ECB under a different Sm1Mode and SGD_SMS4_MAC, runs on
    // SM4.
    auto sm4 = std::make_unique<Sm4Engine>();
    if (!sm4->init(key, encrypt, mode, iv))
        return SAR_FAIL;
    *engine = std::move(sm4);
    return SAR_OK;
}

}  // namespace softtoken
