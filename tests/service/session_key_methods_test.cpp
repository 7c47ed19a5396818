// GenerateAndExportSessionKey and ImportSessionKey against the real daemon:
// keys wrapped by the token open with the client's OpenSSL key, keys
// wrapped by OpenSSL open in the token under the role's container key,
// the argument, status and role rules, and the session's hold on every key
// handle it obtained.
#include <gtest/gtest.h>

#include <set>

#include "crypto/rand.h"
#include "daemon_test_util.h"
#include "session_key_client.h"
#include "ydr_status.h"

namespace {

using namespace cryptotest;
using daemontest::expectError;

constexpr int kAdminPin = 0;


// The wrapped form of `key` for ImportSessionKey: OpenSSL's ciphertext as
// the packed ECCCIPHERBLOB (164 + 16 bytes).
Bytes wrapFor(const OpensslSm2Key &recipient, const Bytes &key) {
    const Bytes blob = derToCipherBlob(recipient.encrypt(key));
    EXPECT_EQ(blob.size(), 180u);
    return blob;
}

// Exports a session key to the client's key and unwraps it with OpenSSL.
Bytes exportAndUnwrap(bustest::BusClient &client, uint32_t sid, const OpensslSm2Key &clientKey, uint64_t *handle) {
    const ExportedKey exported =
        generateAndExportSessionKey(client, sid, kSm4Ecb, wirePublicKey(clientKey.publicPoint()));
    EXPECT_TRUE(exported.call.ok()) << exported.call.errorMessage;
    *handle = exported.handle;
    const WireCipher &wrapped = exported.wrapped;
    EXPECT_EQ(wrapped.x.size(), 64u);
    EXPECT_EQ(wrapped.y.size(), 64u);
    EXPECT_EQ(wrapped.hash.size(), 32u);
    EXPECT_EQ(wrapped.cipherLen, 16u);
    EXPECT_EQ(wrapped.cipher.size(), wrapped.cipherLen);
    EXPECT_EQ(Bytes(wrapped.x.begin(), wrapped.x.begin() + 32), Bytes(32, 0)) << "value right-aligned";
    return clientKey.decrypt(wireCipherToDer(wrapped));
}

TEST(SessionKeyMethodsTest, ExportedKeysOpenWithTheClientsOpenSslKey) {
    ContainerEncryptionKeys containerKeys;
    auto harness = startWithEncryptionKeys(containerKeys);
    ASSERT_TRUE(harness);
    auto &client = harness->mainClient();
    const OpensslSm2Key clientKey;
    ASSERT_TRUE(clientKey.valid());

    for (int pinType : {kUserPin, kAdminPin}) {
        SCOPED_TRACE(pinType == kUserPin ? "user session (\"qiv\")" : "administrator session (\"root\")");
        const uint32_t sid = openSessionAs(client, pinType);
        ASSERT_NE(sid, 0u);
        uint64_t first = 0;
        uint64_t second = 0;
        const Bytes firstKey = exportAndUnwrap(client, sid, clientKey, &first);
        const Bytes secondKey = exportAndUnwrap(client, sid, clientKey, &second);
        EXPECT_EQ(firstKey.size(), 16u);
        EXPECT_EQ(secondKey.size(), 16u);
        EXPECT_NE(firstKey, secondKey);
        EXPECT_NE(first, 0u);
        EXPECT_NE(second, 0u);
        EXPECT_NE(first, second);
        ASSERT_TRUE(client.close(sid).ok());
    }
    EXPECT_EQ(harness->auditCount("[YDR:SSP] export session key success\n"), 4);

    const uint32_t sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);
    // 32-byte coordinates pass the reader's rule and land in the first half
    // of their fields: the token gets a different, invalid key.
    WirePublicKey shortKey = wirePublicKey(clientKey.publicPoint());
    shortKey.x.erase(shortKey.x.begin(), shortKey.x.begin() + 32);
    shortKey.y.erase(shortKey.y.begin(), shortKey.y.begin() + 32);
    expectError(generateAndExportSessionKey(client, sid, kSm4Ecb, shortKey).call, 1, "32-byte coordinates");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] export session key fail(1)\n"), 1);
    EXPECT_EQ(harness->stdoutCount(kRuleRefusalLine), 0);

    WirePublicKey longKey = wirePublicKey(clientKey.publicPoint());
    longKey.y.push_back(0);
    expectError(generateAndExportSessionKey(client, sid, kSm4Ecb, longKey).call, 4097, "65-byte coordinate");
    EXPECT_TRUE(harness->waitStdout(kRuleRefusalLine));
}

TEST(SessionKeyMethodsTest, ImportedKeysOpenUnderTheRolesContainerKey) {
    ContainerEncryptionKeys containerKeys;
    auto harness = startWithEncryptionKeys(containerKeys);
    ASSERT_TRUE(harness);
    auto &client = harness->mainClient();
    const OpensslSm2Key &rootKey = containerKeys.keys[0];
    const OpensslSm2Key &userKey = containerKeys.keys[1];

    // RoleNone is refused once the arguments pass.
    uint32_t sid = openSessionAs(client, kNoPin);
    ASSERT_NE(sid, 0u);
    const Bytes forUser = wrapFor(userKey, randomBytes(16));
    expectError(importSessionKey(client, sid, kSm4Ecb, forUser, 180).call, 9, "RoleNone");
    ASSERT_TRUE(client.close(sid).ok());

    // The token opens OpenSSL's ciphertext only with the container key it
    // was made for: the role's (a key wrapped for the other container fails
    // the ciphertext's hash check).
    struct Case {
        int pinType;
        const OpensslSm2Key &own;
        const OpensslSm2Key &other;
    };
    const Case cases[] = {{kUserPin, userKey, rootKey}, {kAdminPin, rootKey, userKey}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pinType == kUserPin ? "user session" : "administrator session");
        sid = openSessionAs(client, c.pinType);
        ASSERT_NE(sid, 0u);
        const HandleResult first = importSessionKey(client, sid, kSm4Ecb, wrapFor(c.own, randomBytes(16)), 180);
        ASSERT_TRUE(first.call.ok()) << first.call.errorMessage;
        EXPECT_NE(first.handle, 0u);
        const HandleResult second = importSessionKey(client, sid, kSm4Ecb, wrapFor(c.own, randomBytes(16)), 180);
        ASSERT_TRUE(second.call.ok()) << second.call.errorMessage;
        EXPECT_NE(second.handle, first.handle);
        expectError(importSessionKey(client, sid, kSm4Ecb, wrapFor(c.other, randomBytes(16)), 180).call, 1,
                    "wrapped for the other container");
        ASSERT_TRUE(client.close(sid).ok());
    }
    EXPECT_EQ(harness->auditCount("[YDR:SSP] import session key success\n"), 4);
    EXPECT_EQ(harness->auditCount("[YDR:SSP] import session key failed(1)\n"), 2);

    // The length rule refuses without a console line, before the token.
    sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);
    ASSERT_TRUE(armCallCounter(harness->token(), "SKF_ImportSessionKey"));
    struct LengthCase {
        const char *what;
        std::size_t arrayBytes;
        uint32_t length;
    };
    const LengthCase refused[] = {
        {"164 bytes", 164, 164},
        {"length above the array", 180, 181},
        {"length below the array", 180, 179},
        {"empty", 0, 0},
        {"zero length", 180, 0},
    };
    for (const LengthCase &c : refused) {
        Bytes wrapped = forUser;
        wrapped.resize(c.arrayBytes);
        expectError(importSessionKey(client, sid, kSm4Ecb, wrapped, c.length).call, 4097, c.what);
    }
    EXPECT_EQ(harness->stdoutCount(kRuleRefusalLine), 0);
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_ImportSessionKey"), 1000);
    // 165 bytes with a matching length reach the token (which refuses a
    // record of zeroes).
    expectError(importSessionKey(client, sid, kSm4Ecb, Bytes(165, 0), 165).call, 1, "165 zero bytes");
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_ImportSessionKey"), 999);
    EXPECT_EQ(harness->auditCount("[YDR:SSP] import session key failed(1)\n"), 3);
}

// Every key handle a session obtained is closed in the token when the
// session ends. The token lives inside the daemon, so its handle table is
// observed through the calls that reach it: a fault armed with skips on
// SKF_CloseHandle counts the closes, and a close of a handle the token does
// not hold would print the token layer's "ERR: skfCloseHandle" line.
TEST(SessionKeyMethodsTest, EndingASessionClosesEveryKeyItObtained) {
    ContainerEncryptionKeys containerKeys;
    auto harness = startWithEncryptionKeys(containerKeys);
    ASSERT_TRUE(harness);
    auto &client = harness->mainClient();
    const OpensslSm2Key clientKey;
    const uint32_t sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);

    std::set<uint64_t> handles;
    for (int i = 0; i < 2; ++i) {
        const ExportedKey exported =
            generateAndExportSessionKey(client, sid, kSm4Ecb, wirePublicKey(clientKey.publicPoint()));
        ASSERT_TRUE(exported.call.ok());
        handles.insert(exported.handle);
    }
    const HandleResult imported =
        importSessionKey(client, sid, kSm4Ecb, wrapFor(containerKeys.keys[1], randomBytes(16)), 180);
    ASSERT_TRUE(imported.call.ok());
    handles.insert(imported.handle);
    EXPECT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles.count(0), 0u);

    // A key the token fails to make leaves nothing to close.
    ASSERT_EQ(harness->token().ctl({"fault", "SKF_ECCExportSessionKey", "0x0A000001"}), 0);
    expectError(generateAndExportSessionKey(client, sid, kSm4Ecb, wirePublicKey(clientKey.publicPoint())).call, 1,
                "token failure");
    EXPECT_EQ(harness->auditCount("[YDR:SSP] export session key fail(1)\n"), 1);

    ASSERT_TRUE(armCallCounter(harness->token(), "SKF_CloseHandle"));
    ASSERT_TRUE(client.close(sid).ok());
    EXPECT_TRUE(harness->waitStdout("[SESSION] freeSession: sid=" + std::to_string(sid) + "\n"));
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_CloseHandle"), 1000 - 3);
    EXPECT_EQ(harness->stderrText().find("ERR: skfCloseHandle"), std::string::npos) << harness->stderrText();
}

TEST(SessionKeyMethodsTest, StatusAndRoleRules) {
    auto harness = daemontest::startWithToken(bustest::TokenSetup::PreInitialised, YdrInit);
    auto &client = harness->mainClient();
    const OpensslSm2Key clientKey;
    const WirePublicKey wrapKey = wirePublicKey(clientKey.publicPoint());

    uint32_t sid = openSessionAs(client, kNoPin);
    ASSERT_NE(sid, 0u);
    expectError(generateAndExportSessionKey(client, sid, kSm4Ecb, wrapKey).call, 9, "RoleNone");
    ASSERT_TRUE(client.close(sid).ok());

    // GenerateAndExportSessionKey is served from YdrInit on (Initialize
    // needs its key); ImportSessionKey from YdrWork.
    sid = openSessionAs(client, kUserPin);
    ASSERT_NE(sid, 0u);
    uint64_t handle = 0;
    EXPECT_EQ(exportAndUnwrap(client, sid, clientKey, &handle).size(), 16u);
    expectError(importSessionKey(client, sid, kSm4Ecb, Bytes(180, 0), 180).call, 8, "ImportSessionKey in YdrInit");
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] ydr unavailable, status:2\n"), 1);
    // Its length rule comes before the status check.
    expectError(importSessionKey(client, sid, kSm4Ecb, Bytes(164, 0), 164).call, 4097, "164 bytes in YdrInit");
    EXPECT_EQ(harness->auditCount("[YDR:AUTH] ydr unavailable, status:2\n"), 1);
}

}  // namespace
