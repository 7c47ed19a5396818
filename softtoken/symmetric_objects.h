// Objects behind key, digest and MAC handles.
#pragma once

#include <cstring>
#include <mutex>

#include "block_engine.h"
#include "cipher_stream.h"
#include "connection.h"
#include "crypto/sm3.h"

namespace softtoken {

class SessionKey : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::sessionKey;

    SessionKey(std::shared_ptr<Connection> c, ULONG algId, const uint8_t key[kSymmetricKeySize])
        : HandleObject(kKind, std::move(c), 0), algId_(algId) {
        std::memcpy(key_, key, kSymmetricKeySize);
    }
    ~SessionKey() override { std::memset(key_, 0, sizeof key_); }

    ULONG algId() const { return algId_; }
    const uint8_t *key() const { return key_; }

    std::mutex mutex;  // guards the two operations
    CipherStream encryption;
    CipherStream decryption;

private:
    ULONG algId_;
    uint8_t key_[kSymmetricKeySize];
};

class HashObject : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::hash;

    explicit HashObject(std::shared_ptr<Connection> c) : HandleObject(kKind, std::move(c), 0) {}

    std::mutex mutex;
    SM3_CTX ctx;
    bool active = false;
};

class MacObject : public HandleObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::mac;

    explicit MacObject(std::shared_ptr<Connection> c) : HandleObject(kKind, std::move(c), 0) {}

    std::mutex mutex;
    MacStream stream;
};

}  // namespace softtoken
