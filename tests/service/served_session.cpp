/*
 * A test client for one served session: each method sends one bus call through the shared pair and
 * returns "" on success or the error text the call gave. open stores the session id in sid_, and
 * every later call sends it first, so open must come first. Handles read back as "t" from
 * DigestInit, MacInit and GenerateAndExportSessionKey are passed back unchanged to the matching
 * Update and Final calls, or to EncryptInit.
 */
#include "served_session.h"

#include "bus_client.h"
#include "bus_objects.h"
#include "bus_record_forms.h"
#include "crypto/skf_records.h"
#include "crypto/sm2.h"

namespace {

// Writes the "ayu" pair, the bytes and then their count. For a 32-byte digest that is an array of
// 32 followed by u 32. If the array append fails, its negative code is returned and no length is
// written.
int appendBytes(sd_bus_message *m, const std::vector<uint8_t> &bytes) {
    const int r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    return r < 0 ? r : sd_bus_message_append(m, "u", static_cast<uint32_t>(bytes.size()));
}

// Reads the next "t" field of the reply. It is false for a null reply or when that field cannot be
// read.
bool readHandle(const BusMessagePtr &reply, uint64_t *handle) {
    return reply && sd_bus_message_read(reply.get(), "t", handle) >= 0;
}

}  // namespace

std::string ServedSession::open(const char *pin, uint32_t pinType) {
    BusMessagePtr reply;
    // Open takes no arguments. Its reply holds the session id and then a byte array.
    std::string answer = pair_.call(
        kSessionObject, "Open", [](sd_bus_message *) {}, &reply);
    if (!answer.empty())
        return answer;
    const void *bytes = nullptr;
    std::size_t size = 0;
    // The byte array read here is fed to pinDigest with the PIN. It is read in this order because
    // it follows the id in the reply.
    if (sd_bus_message_read(reply.get(), "u", &sid_) < 0 ||
        sd_bus_message_read_array(reply.get(), 'y', &bytes, &size) < 0)
        return "unreadable Open reply";
    // With no PIN, the session stays open unverified and counts as success.
    if (pin == nullptr)
        return "";
    const auto *first = static_cast<const uint8_t *>(bytes);
    const std::string digest = bustest::pinDigest(std::vector<uint8_t>(first, first + size), pin);
    answer = pair_.call(
        kSessionObject, "VerifyPIN",
        [&](sd_bus_message *m) { sd_bus_message_append(m, "uus", sid_, pinType, digest.c_str()); }, &reply);
    uint32_t retries = 0;
    uint32_t result = 1;
    // Only a readable, nonzero result becomes "VerifyPIN refused". A reply whose fields cannot be
    // read keeps the call's own answer.
    if (answer.empty() && sd_bus_message_read(reply.get(), "uu", &retries, &result) >= 0 && result != 0)
        answer = "VerifyPIN refused";
    return answer;
}

std::string ServedSession::close() {
    return pair_.call(kSessionObject, "Close", [&](sd_bus_message *m) { sd_bus_message_append(m, "u", sid_); });
}

std::string ServedSession::digestInit(uint64_t *handle) {
    BusMessagePtr reply;
    const std::string answer = pair_.call(
        kCryptographicObject, "DigestInit",
        [&](sd_bus_message *m) { sd_bus_message_append(m, "uu(uayay)ayu", sid_, 0u, 0u, 0u, 0u, 0u, 0u); }, &reply);
    // A failed call returns its error. A successful call whose handle cannot be read becomes
    // "unreadable handle".
    return answer.empty() && !readHandle(reply, handle) ? "unreadable handle" : answer;
}

std::string ServedSession::digestUpdate(uint64_t handle) {
    return pair_.call(kCryptographicObject, "DigestUpdate", [&](sd_bus_message *m) {
        // The "ay" is given as a count of 3 followed by the three bytes, and the last 3u fills the
        // trailing length.
        sd_bus_message_append(m, "utayu", sid_, handle, 3u, 'a', 'b', 'c', 3u);
    });
}

std::string ServedSession::digestFinal(uint64_t handle) { return handleCall("DigestFinal", handle); }

std::string ServedSession::generateSessionKey(uint64_t *key) {
    SM2_KEY wrapKey;
    // A fresh SM2 key pair is made on each call. Only its public point is sent, as the key the
    // session key is wrapped under.
    if (sm2_key_generate(&wrapKey) != 1)
        return "no wrap key";
    const ECCPUBLICKEYBLOB wrapBlob = skf_records::pointToBlob(wrapKey.public_key);
    BusMessagePtr reply;
    std::string answer = pair_.call(
        kCryptographicObject, "GenerateAndExportSessionKey",
        [&](sd_bus_message *m) {
            sd_bus_message_append(m, "uu", sid_, static_cast<uint32_t>(SGD_SMS4_ECB));
            appendEccPublicKeyBlob(m, &wrapBlob);
        },
        &reply);
    if (!answer.empty())
        return answer;
    // The wrapped-key record comes first in the reply and is skipped unread, so that the handle
    // after it can be read.
    if (sd_bus_message_skip(reply.get(), "(ayayayuay)") < 0 || !readHandle(reply, key))
        return "unreadable key";
    return "";
}

std::string ServedSession::macInit(uint64_t key, uint64_t *mac) {
    BusMessagePtr reply;
    const std::string answer = pair_.call(
        kCryptographicObject, "MacInit",
        [&](sd_bus_message *m) { sd_bus_message_append(m, "ut(ayuuu)", sid_, key, 0u, 0u, 1u, 0u); }, &reply);
    return answer.empty() && !readHandle(reply, mac) ? "unreadable handle" : answer;
}

std::string ServedSession::macUpdate(uint64_t mac) {
    return pair_.call(kCryptographicObject, "MacUpdate",
                      [&](sd_bus_message *m) { sd_bus_message_append(m, "utayu", sid_, mac, 3u, 'a', 'b', 'c', 3u); });
}

std::string ServedSession::macFinal(uint64_t mac) { return handleCall("MacFinal", mac); }

std::string ServedSession::encryptInit(uint64_t key) {
    return pair_.call(kCryptographicObject, "EncryptInit",
                      [&](sd_bus_message *m) { sd_bus_message_append(m, "ut(ayuuu)", sid_, key, 0u, 0u, 1u, 0u); });
}

std::string ServedSession::sm2Sign() {
    // A fixed 32-byte input filled with one repeated byte.
    const std::vector<uint8_t> digest(32, 0x5a);
    return pair_.call(kCryptographicObject, "SM2SignData", [&](sd_bus_message *m) {
        sd_bus_message_append(m, "u", sid_);
        appendBytes(m, digest);
    });
}

std::string ServedSession::initialize(bool reset, const std::vector<uint8_t> &adminPin,
                                      const std::vector<uint8_t> &newAdminPin, const std::vector<uint8_t> &newUserPin) {
    return pair_.call(kManagerObject, "Initialize", [&](sd_bus_message *m) {
        // An int is used because sd-bus reads a 'b' argument as an int from the variable
        // arguments.
        const int flag = reset ? 1 : 0;
        sd_bus_message_append(m, "ub", sid_, flag);
        appendBytes(m, adminPin);
        appendBytes(m, newAdminPin);
        appendBytes(m, newUserPin);
    });
}

// Shared by DigestFinal and MacFinal, which both take just the session id and the handle.
std::string ServedSession::handleCall(const char *member, uint64_t handle) {
    return pair_.call(kCryptographicObject, member,
                      [&](sd_bus_message *m) { sd_bus_message_append(m, "ut", sid_, handle); });
}
