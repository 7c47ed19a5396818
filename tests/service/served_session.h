// A client of one session on a ServedModule's direct bus pair: the calls
// the handle tests make, each answering "" for a reply or the error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "direct_bus_pair.h"
#include "skf.h"

class ServedSession {
public:
    explicit ServedSession(DirectBusPair &pair) : pair_(pair) {}

    // Session.Open, then VerifyPIN with `pin` of `pinType` unless null.
    std::string open(const char *pin = nullptr, uint32_t pinType = 1);
    std::string close();
    uint32_t sid() const { return sid_; }

    std::string digestInit(uint64_t *handle);
    std::string digestUpdate(uint64_t handle);
    std::string digestFinal(uint64_t handle);
    // GenerateAndExportSessionKey (SM4-ECB) under a key pair of its own.
    std::string generateSessionKey(uint64_t *key);
    std::string macInit(uint64_t key, uint64_t *mac);
    std::string macUpdate(uint64_t mac);
    std::string macFinal(uint64_t mac);
    std::string encryptInit(uint64_t key);
    // SM2SignData of a 32-byte digest with the container's signing key.
    std::string sm2Sign();
    // Manager.Initialize with the three PIN ciphers as given.
    std::string initialize(bool reset, const std::vector<uint8_t> &adminPin, const std::vector<uint8_t> &newAdminPin,
                           const std::vector<uint8_t> &newUserPin);

private:
    std::string handleCall(const char *member, uint64_t handle);

    DirectBusPair &pair_;
    uint32_t sid_ = 0;
};

inline HANDLE asHandle(uint64_t value) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)); }
