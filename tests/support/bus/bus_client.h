// A test client of the daemon on sd-bus: generic method calls, the
// Session methods, and the VerifyPIN challenge digest.
#pragma once

#include <systemd/sd-bus.h>

#include "sd_bus_ptr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bustest {

inline constexpr const char *kService = "org.zantor.Corvane1";
inline constexpr const char *kModulePath = "/org/zantor/Corvane1";
inline constexpr const char *kModuleInterface = "org.zantor.Corvane1";
inline constexpr const char *kSessionPath = "/org/zantor/Corvane1/Session";
inline constexpr const char *kSessionInterface = "org.zantor.Corvane1.Session";

using MessagePtr = BusMessagePtr;
using BusPtr = ClientBusPtr;

// The outcome of one call: a reply, or an error with its name and text.
struct CallResult {
    int transportError = 0;  // negative errno of sd_bus_call (0 when a reply or error reply came)
    std::string errorName;
    std::string errorMessage;
    MessagePtr reply;

    bool ok() const { return transportError == 0 && errorName.empty() && reply != nullptr; }
    // The daemon's error code: the decimal error text; -1 when none.
    int code() const;
    // True when any answer (reply or error reply) came back.
    bool answered() const { return !errorName.empty() || reply != nullptr; }
};

class BusClient {
public:
    // Connects to the bus at `address` as a client. connected() tells.
    explicit BusClient(const std::string &address);
    // Takes over a started client connection.
    explicit BusClient(BusPtr bus) : bus_(std::move(bus)) {}
    bool connected() const { return bus_ != nullptr; }
    sd_bus *bus() const { return bus_.get(); }

    // A new method call message to the daemon, for the caller to append to.
    MessagePtr newCall(const char *path, const char *interface, const char *member);
    // Sends a prepared call and waits for the answer.
    CallResult send(sd_bus_message *call, uint64_t timeoutUsec = 20'000'000);
    // Calls a method with arguments given sd_bus_message_append-style.
    template <typename... Args>
    CallResult call(const char *path, const char *interface, const char *member, const char *signature, Args... args) {
        MessagePtr message = newCall(path, interface, member);
        if (!message) {
            return CallResult{-1, {}, {}, nullptr};
        }
        if (signature != nullptr && *signature != '\0' &&
            sd_bus_message_append(message.get(), signature, args...) < 0) {
            return CallResult{-1, {}, {}, nullptr};
        }
        return send(message.get());
    }

    CallResult getState(uint32_t *state);

    struct OpenResult {
        CallResult call;
        uint32_t sid = 0;
        std::vector<uint8_t> token;
    };
    OpenResult open();
    CallResult close(uint32_t sid);

    struct VerifyResult {
        CallResult call;
        uint32_t retries = 0;
        uint32_t result = 0;
    };
    VerifyResult verifyPin(uint32_t sid, uint32_t pinType, const std::string &digest);
    // Opens nothing: computes the digest for the session token and the PIN,
    // then calls VerifyPIN.
    VerifyResult verifyPinWith(uint32_t sid, uint32_t pinType, const std::vector<uint8_t> &token,
                               const std::string &pin);

private:
    BusPtr bus_;
};

// Lower-case hex SM3 over the session token's bytes followed by the PIN.
std::string pinDigest(const std::vector<uint8_t> &token, const std::string &pin);

}  // namespace bustest
