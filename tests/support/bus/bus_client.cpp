/*
 * Implements the test client of the daemon on sd-bus. The constructor builds a client connection.
 * newCall addresses a method call to the fixed service, and send turns its outcome into a
 * CallResult holding a reply, an error reply or a transport failure. The typed wrappers call
 * GetState and the Session methods Open, Close and VerifyPIN, and read the reply fields; a reply
 * that cannot be read becomes transportError -1, so ok() turns false. pinDigest computes the SM3
 * challenge digest with OpenSSL.
 */
#include "bus_client.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "crypto/hex.h"

namespace bustest {

// strtol must consume the whole text. "42" gives 42, while "42 x" and an empty text both give -1.
int CallResult::code() const {
    if (errorMessage.empty()) {
        return -1;
    }
    char *end = nullptr;
    const long value = std::strtol(errorMessage.c_str(), &end, 10);
    return *end == '\0' ? static_cast<int>(value) : -1;
}

// bus_ is set only when address, client mode and start all succeed, so connected() is false after
// any failure.
BusClient::BusClient(const std::string &address) {
    sd_bus *raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return;
    }
    BusPtr bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0) {
        return;
    }
    bus_ = std::move(bus);
}

MessagePtr BusClient::newCall(const char *path, const char *interface, const char *member) {
    if (!bus_) {
        return nullptr;
    }
    sd_bus_message *raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, kService, path, interface, member) < 0) {
        return nullptr;
    }
    return MessagePtr(raw);
}

// A call that cannot be made is reported as transportError -1 without touching the bus.
CallResult BusClient::send(sd_bus_message *call, uint64_t timeoutUsec) {
    CallResult result;
    if (!bus_ || call == nullptr) {
        result.transportError = -1;
        return result;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    const int r = sd_bus_call(bus_.get(), call, timeoutUsec, &error, &reply);
    if (r < 0) {
        // NoReply and Timeout errors count as transport failures, so answered() is false for a
        // daemon that stayed silent. Any other named error is an error reply, whose text code()
        // parses.
        if (sd_bus_error_is_set(&error) && error.name != nullptr &&
            std::string(error.name) != "org.freedesktop.DBus.Error.NoReply" &&
            std::string(error.name) != "org.freedesktop.DBus.Error.Timeout") {
            result.errorName = error.name;
            result.errorMessage = error.message != nullptr ? error.message : "";
        } else {
            result.transportError = r;
        }
    } else {
        // The reply's ownership passes to the result. The error struct is freed on every path
        // below.
        result.reply.reset(reply);
    }
    sd_bus_error_free(&error);
    return result;
}

CallResult BusClient::getState(uint32_t *state) {
    CallResult result = call(kModulePath, kModuleInterface, "GetState", "");
    if (result.ok() && sd_bus_message_read(result.reply.get(), "u", state) < 0) {
        result.transportError = -1;
    }
    return result;
}

// The Open reply is a session id followed by a byte array. The bytes are copied, because the array
// points into the reply message.
BusClient::OpenResult BusClient::open() {
    OpenResult open;
    open.call = call(kSessionPath, kSessionInterface, "Open", "");
    if (!open.call.ok()) {
        return open;
    }
    const void *bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read(open.call.reply.get(), "u", &open.sid) < 0 ||
        sd_bus_message_read_array(open.call.reply.get(), 'y', &bytes, &size) < 0) {
        open.call.transportError = -1;
        return open;
    }
    const auto *first = static_cast<const uint8_t *>(bytes);
    open.token.assign(first, first + size);
    return open;
}

CallResult BusClient::close(uint32_t sid) { return call(kSessionPath, kSessionInterface, "Close", "u", sid); }

BusClient::VerifyResult BusClient::verifyPin(uint32_t sid, uint32_t pinType, const std::string &digest) {
    VerifyResult verify;
    verify.call = call(kSessionPath, kSessionInterface, "VerifyPIN", "uus", sid, pinType, digest.c_str());
    // The VerifyPIN reply holds the remaining retries first, then the result.
    if (verify.call.ok() && sd_bus_message_read(verify.call.reply.get(), "uu", &verify.retries, &verify.result) < 0) {
        verify.call.transportError = -1;
    }
    return verify;
}

BusClient::VerifyResult BusClient::verifyPinWith(uint32_t sid, uint32_t pinType, const std::vector<uint8_t> &token,
                                                 const std::string &pin) {
    return verifyPin(sid, pinType, pinDigest(token, pin));
}

// The digest covers the token bytes followed by the PIN characters. An empty string comes back
// when SM3 cannot be fetched or the digest fails.
std::string pinDigest(const std::vector<uint8_t> &token, const std::string &pin) {
    std::vector<uint8_t> input(token);
    input.insert(input.end(), pin.begin(), pin.end());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD *sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    if (sm3 == nullptr) {
        return {};
    }
    const int ok = EVP_Digest(input.data(), input.size(), digest, &length, sm3, nullptr);
    EVP_MD_free(sm3);
    if (ok != 1) {
        return {};
    }
    return bytes_to_hex({digest, length});
}

}  // namespace bustest
