// A streaming block-cipher operation with the SKF buffer rules: output
// sizes are known before any work is done, so a size query or a too-small
// buffer leaves the operation as it was; input need not come in whole
// blocks; PKCS#7 padding is added on encryption and checked on decryption.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "block_engine.h"

namespace softtoken {

class CipherStream {
public:
    CipherStream() = default;
    CipherStream(const CipherStream &) = delete;
    CipherStream &operator=(const CipherStream &) = delete;
    ~CipherStream() { stop(); }  // pending plaintext is wiped

    void start(std::unique_ptr<BlockEngine> engine, bool encrypt, bool padding);
    void stop();
    bool active() const { return engine_ != nullptr; }

    // Bytes the next update with inLen bytes of input produces.
    size_t updateOutputLength(size_t inLen) const;
    // Processes the input; out holds updateOutputLength(inLen) bytes.
    ULONG update(const uint8_t *in, size_t inLen, uint8_t *out, size_t *outLen);

    // Works out the final output once (later calls return the same result)
    // so that it can be sized before it is handed out.
    ULONG prepareFinal(size_t *outLen);
    // Copies the prepared final output and ends the operation.
    void takeFinal(uint8_t *out);

private:
    std::unique_ptr<BlockEngine> engine_;
    bool encrypt_ = true;
    bool padding_ = false;
    uint8_t pending_[kBlockSize] = {};
    size_t pendingLen_ = 0;
    bool finalReady_ = false;
    uint8_t final_[kBlockSize] = {};
    size_t finalLen_ = 0;
};

// A CBC-MAC: the last block of the CBC encryption of the data under the
// key and IV, with no padding (whole blocks only) or PKCS#7 padding.
class MacStream {
public:
    ULONG start(ULONG algId, const uint8_t key[kSymmetricKeySize], const uint8_t iv[kBlockSize], bool padding,
                Sm1Mode sm1);
    bool active() const { return active_; }
    ULONG update(const uint8_t *in, size_t len);
    ULONG finish(uint8_t mac[kBlockSize]);

private:
    ULONG absorb(const uint8_t *in, size_t len);  // whole blocks

    bool active_ = false;
    bool padding_ = false;
    bool chainedByEngine_ = false;
    std::unique_ptr<BlockEngine> engine_;
    uint8_t state_[kBlockSize] = {};
    uint8_t pending_[kBlockSize] = {};
    size_t pendingLen_ = 0;
    uint64_t total_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace softtoken
