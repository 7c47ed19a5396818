/*
 * CipherStream holds back up to one block of input between updates and passes whole blocks to its
 * BlockEngine. It works out the final block once in prepareFinal, so the caller can size it before
 * takeFinal hands it out and stops. Any engine or padding error calls stop, which drops the engine
 * and wipes the buffered bytes, so the operation has to be started again. MacStream keeps a
 * running CBC state: an SM4 engine chains by itself and its last output block is copied out, while
 * recorded SM1 answers are chained here over an ECB engine. finish ends the MAC whatever its
 * result.
 */
#include "cipher_stream.h"

#include <algorithm>
#include <cstring>

namespace softtoken {

void CipherStream::start(std::unique_ptr<BlockEngine> engine, bool encrypt, bool padding) {
    engine_ = std::move(engine);
    encrypt_ = encrypt;
    padding_ = padding;
    pendingLen_ = 0;
    finalReady_ = false;
    finalLen_ = 0;
}

void CipherStream::stop() {
    engine_.reset();
    pendingLen_ = 0;
    finalReady_ = false;
    std::memset(pending_, 0, sizeof pending_);
    std::memset(final_, 0, sizeof final_);
}

// Worked numbers: encrypting with 5 bytes held and inLen 20 gives 25 total, so 16 out. Decrypting
// with padding, nothing held and inLen 32 gives (32-1)/16*16 = 16, keeping one block back; inLen
// 16 gives 0.
size_t CipherStream::updateOutputLength(size_t inLen) const {
    size_t total = pendingLen_ + inLen;
    // Decrypting with padding keeps the last block back: it may be the pad.
    if (!encrypt_ && padding_)
        return total == 0 ? 0 : (total - 1) / kBlockSize * kBlockSize;
    return total / kBlockSize * kBlockSize;
}

ULONG CipherStream::update(const uint8_t *in, size_t inLen, uint8_t *out, size_t *outLen) {
    size_t produce = updateOutputLength(inLen);
    size_t written = 0;
    // When decryption with padding has a full block held, pendingLen_ is 16 and take is 0, so the
    // held block goes out first with no new input.
    if (produce > 0 && pendingLen_ > 0) {
        size_t take = kBlockSize - pendingLen_;
        if (take > 0)
            std::memcpy(pending_ + pendingLen_, in, take);
        ULONG rv = engine_->process(pending_, kBlockSize, out);
        if (rv != SAR_OK) {
            stop();
            return rv;
        }
        pendingLen_ = 0;
        in += take;
        inLen -= take;
        written = kBlockSize;
    }
    // The remaining output is whole blocks taken straight from the input and written after any
    // flushed block.
    size_t bulk = produce - written;
    if (bulk > 0) {
        ULONG rv = engine_->process(in, bulk, out + written);
        if (rv != SAR_OK) {
            stop();
            return rv;
        }
        in += bulk;
        inLen -= bulk;
        written += bulk;
    }
    // What stays is less than a block, or exactly one block when decrypting with padding.
    if (inLen > 0)
        std::memcpy(pending_ + pendingLen_, in, inLen);
    pendingLen_ += inLen;
    *outLen = written;
    return SAR_OK;
}

ULONG CipherStream::prepareFinal(size_t *outLen) {
    if (finalReady_) {
        *outLen = finalLen_;
        return SAR_OK;
    }
    ULONG rv = SAR_OK;
    if (!padding_) {
        // Without padding, leftover bytes mean the total input was not a multiple of 16.
        if (pendingLen_ != 0)
            rv = SAR_INDATALENERR;
        finalLen_ = 0;
    } else if (encrypt_) {
        // PKCS#7 padding: 5 bytes held gives 11 bytes of 0x0B; 0 bytes held gives a whole block of
        // 0x10.
        uint8_t pad = static_cast<uint8_t>(kBlockSize - pendingLen_);
        std::memset(pending_ + pendingLen_, pad, pad);
        rv = engine_->process(pending_, kBlockSize, final_);
        finalLen_ = kBlockSize;
    } else if (pendingLen_ != kBlockSize) {
        rv = SAR_INDATALENERR;
    } else {
        // This is the block updateOutputLength kept back. Its last byte gives the pad length, from
        // 1 to 16, and each of the last pad bytes must equal it. A block ending 03 03 03 yields 13
        // bytes. With an out-of-range pad the loop checks only the last byte and good stays false.
        uint8_t block[kBlockSize];
        rv = engine_->process(pending_, kBlockSize, block);
        if (rv == SAR_OK) {
            uint8_t pad = block[kBlockSize - 1];
            bool good = pad >= 1 && pad <= kBlockSize;
            for (size_t i = kBlockSize - (good ? pad : 1); i < kBlockSize; ++i)
                good = good && block[i] == pad;
            if (!good) {
                rv = SAR_DECRYPTPADERR;
            } else {
                finalLen_ = kBlockSize - pad;
                std::memcpy(final_, block, finalLen_);
            }
        }
        // The decrypted block is wiped whether or not the padding was good.
        std::memset(block, 0, sizeof block);
    }
    if (rv != SAR_OK) {
        stop();
        return rv;
    }
    // With finalReady_ set, a repeated call returns finalLen_ without running the engine again, so
    // a size query followed by the real call gives the same result.
    pendingLen_ = 0;
    finalReady_ = true;
    *outLen = finalLen_;
    return SAR_OK;
}

void CipherStream::takeFinal(uint8_t *out) {
    if (finalLen_ > 0)
        std::memcpy(out, final_, finalLen_);
    stop();
}

ULONG MacStream::start(ULONG algId, const uint8_t key[kSymmetricKeySize], const uint8_t iv[kBlockSize], bool padding,
                       Sm1Mode sm1) {
    active_ = false;
    padding_ = padding;
    pendingLen_ = 0;
    total_ = 0;
    std::memcpy(state_, iv, kBlockSize);
    // SM4 keys chain in the engine; SM1 answers exist only block by block,
    // so the chaining is done here.
    chainedByEngine_ = algId != SGD_SM1_ECB || sm1 == Sm1Mode::sm4;
    ULONG rv = makeBlockEngine(algId, key, true, chainedByEngine_ ? ChainMode::cbc : ChainMode::ecb, iv, sm1, &engine_);
    if (rv != SAR_OK)
        return rv;
    active_ = true;
    return SAR_OK;
}

ULONG MacStream::absorb(const uint8_t *in, size_t len) {
    if (chainedByEngine_) {
        // The CBC output is thrown away except for its last block. Working in 16384-byte chunks
        // bounds the scratch size, and len is always whole blocks.
        constexpr size_t kChunk = 16384;
        scratch_.resize(kChunk);
        while (len > 0) {
            size_t n = std::min(len, kChunk);
            ULONG rv = engine_->process(in, n, scratch_.data());
            if (rv != SAR_OK)
                return rv;
            std::memcpy(state_, scratch_.data() + n - kBlockSize, kBlockSize);
            in += n;
            len -= n;
        }
        return SAR_OK;
    }
    // Manual chaining: state becomes E(state XOR block), the same result a CBC engine gives for
    // its last block.
    for (size_t off = 0; off < len; off += kBlockSize) {
        uint8_t block[kBlockSize];
        for (size_t i = 0; i < kBlockSize; ++i)
            block[i] = state_[i] ^ in[off + i];
        ULONG rv = engine_->process(block, kBlockSize, state_);
        if (rv != SAR_OK)
            return rv;
    }
    return SAR_OK;
}

ULONG MacStream::update(const uint8_t *in, size_t len) {
    // total_ counts every byte, so finish can refuse an unpadded MAC over no data at all.
    total_ += len;
    if (pendingLen_ > 0) {
        size_t take = std::min(len, kBlockSize - pendingLen_);
        if (take > 0)
            std::memcpy(pending_ + pendingLen_, in, take);
        pendingLen_ += take;
        in += take;
        len -= take;
        if (pendingLen_ < kBlockSize)
            return SAR_OK;
        // pendingLen_ is cleared even on failure, and active_ then stops further updates until
        // start is called again.
        ULONG rv = absorb(pending_, kBlockSize);
        pendingLen_ = 0;
        if (rv != SAR_OK) {
            active_ = false;
            return rv;
        }
    }
    size_t whole = len / kBlockSize * kBlockSize;
    ULONG rv = whole > 0 ? absorb(in, whole) : SAR_OK;
    if (rv != SAR_OK) {
        active_ = false;
        return rv;
    }
    if (len > whole)
        std::memcpy(pending_, in + whole, len - whole);
    pendingLen_ = len - whole;
    return SAR_OK;
}

ULONG MacStream::finish(uint8_t mac[kBlockSize]) {
    active_ = false;
    if (padding_) {
        // Padding always absorbs one more block: with nothing held it is a whole block of 0x10.
        uint8_t pad = static_cast<uint8_t>(kBlockSize - pendingLen_);
        std::memset(pending_ + pendingLen_, pad, pad);
        ULONG rv = absorb(pending_, kBlockSize);
        if (rv != SAR_OK)
            return rv;
    } else if (pendingLen_ != 0 || total_ == 0) {
        return SAR_INDATALENERR;
    }
    std::memcpy(mac, state_, kBlockSize);
    return SAR_OK;
}

}  // namespace softtoken
