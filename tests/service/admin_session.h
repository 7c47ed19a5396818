// The session of a test client on the administration road: opened, a PIN
// verified, a session key obtained for the PIN ciphers; and the checks the
// Manager tests make of the replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager_client.h"

namespace managertest {

// The result of a PIN the token refused (or that is kept back).
inline constexpr uint32_t kPinRefused = 0x2000;

// The module status as GetState answers it (99 when it does not).
uint32_t stateOf(BusClient &client);

// A session of the calling client with a PIN verified, and the session key
// it holds when one was asked for.
struct ClientSession {
    uint32_t sid = 0;
    std::vector<uint8_t> token;
    SessionKey key;
};

// Opens a session and verifies the PIN; the test stops when either fails.
void openVerified(BusClient &client, uint32_t pinType, const std::string &pin, ClientSession *session);
// Verifies the PIN on the session; the test stops unless it is verified.
void verify(BusClient &client, const ClientSession &session, uint32_t pinType, const std::string &pin);
// A session key for the session's PIN ciphers.
void newSessionKey(BusClient &client, const ClientSm2Key &wrapKey, ClientSession *session);
// Opens a session, verifies the administrator PIN and obtains a session
// key for the PIN ciphers under a key of the client's own; the test stops
// when any of it fails.
void openAdministratorSession(BusClient &client, const std::string &adminPin, ClientSession *session);
void expectPinReply(const PinReply &reply, uint32_t retries, uint32_t result, const char *what);

}  // namespace managertest
