/*
 * Helpers for the Manager tests: open a bus session, verify a PIN, and obtain a session key,
 * keeping sid, token and key in a ClientSession for later calls. Their ASSERTs end only the helper
 * itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE, as openAdministratorSession does.
 */
#include "admin_session.h"

#include <gtest/gtest.h>

namespace managertest {

uint32_t stateOf(BusClient &client) {
    // 99 stays in place when GetState fails, a value outside the states the tests look for.
    uint32_t state = 99;
    EXPECT_TRUE(client.getState(&state).ok());
    return state;
}

void openVerified(BusClient &client, uint32_t pinType, const std::string &pin, ClientSession *session) {
    const auto opened = client.open();
    ASSERT_TRUE(opened.call.ok()) << opened.call.errorMessage;
    // sid and token are stored before the PIN is tried, so a session that fails verification is
    // still known to the caller.
    session->sid = opened.sid;
    session->token = opened.token;
    const auto verified = client.verifyPinWith(session->sid, pinType, session->token, pin);
    ASSERT_TRUE(verified.call.ok()) << verified.call.errorMessage;
    ASSERT_EQ(verified.result, 0u);
}

void verify(BusClient &client, const ClientSession &session, uint32_t pinType, const std::string &pin) {
    const auto verified = client.verifyPinWith(session.sid, pinType, session.token, pin);
    ASSERT_TRUE(verified.call.ok()) << verified.call.errorMessage;
    ASSERT_EQ(verified.result, 0u) << "PIN type " << pinType;
}

void newSessionKey(BusClient &client, const ClientSm2Key &wrapKey, ClientSession *session) {
    const CallResult generated = generateSessionKey(client, session->sid, SGD_SMS4_ECB, wrapKey, &session->key);
    ASSERT_TRUE(generated.ok()) << generated.errorName << " " << generated.errorMessage;
    ASSERT_EQ(session->key.key.size(), 16u);
}

void openAdministratorSession(BusClient &client, const std::string &adminPin, ClientSession *session) {
    // A fresh client key for every administrator session; it is checked before any bus call is
    // made.
    const ClientSm2Key wrapKey;
    ASSERT_TRUE(wrapKey.ok());
    // PIN type 0 is the administrator PIN on this road.
    ASSERT_NO_FATAL_FAILURE(openVerified(client, 0, adminPin, session));
    ASSERT_NO_FATAL_FAILURE(newSessionKey(client, wrapKey, session));
}

void expectPinReply(const PinReply &reply, uint32_t retries, uint32_t result, const char *what) {
    ASSERT_TRUE(reply.call.ok()) << what << ": " << reply.call.errorMessage;
    EXPECT_EQ(reply.retries, retries) << what;
    EXPECT_EQ(reply.result, result) << what;
}

}  // namespace managertest
