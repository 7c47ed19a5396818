// The session keys at work (SM4 under EncryptInit/EncryptUpdate, compared
// with OpenSSL) and the rule that a key handle is good only in the session
// that obtained it: a forged, closed or another session's handle is refused
// with 4097 before the token sees it.
#include <gtest/gtest.h>

#include "crypto/rand.h"
#include "daemon_test_util.h"
#include "session_key_client.h"

namespace {

using namespace cryptotest;
using daemontest::expectError;



// The handle encrypts a block under `key`, as OpenSSL's SM4 does.
void expectKeyWorks(bustest::BusClient &client, uint32_t sid, uint64_t handle, const Bytes &key, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(key.size(), 16u);
    const bustest::CallResult init = encryptInit(client, sid, handle);
    ASSERT_TRUE(init.ok()) << init.errorMessage;
    const Bytes block = randomBytes(32);
    const EncryptResult encrypted = encryptUpdate(client, sid, handle, block);
    ASSERT_TRUE(encrypted.call.ok()) << encrypted.call.errorMessage;
    EXPECT_EQ(encrypted.cipher, opensslSm4EcbEncrypt(key, block));
}

TEST(SessionKeyHandlesTest, KeysWorkOnlyInTheSessionThatObtainedThem) {
    ContainerEncryptionKeys containerKeys;
    auto harness = startWithEncryptionKeys(containerKeys);
    ASSERT_TRUE(harness);
    auto &client = harness->mainClient();
    const OpensslSm2Key clientKey;
    const OpensslSm2Key &userKey = containerKeys.keys[1];

    const uint32_t first = openSessionAs(client, kUserPin);
    ASSERT_NE(first, 0u);
    // The block-cipher members refuse a zero handle with 4097 once they are
    // served; until then they answer every call with 1.
    if (encryptInit(client, first, 0).code() != 4097)
        GTEST_SKIP() << "EncryptInit is not served by this build";
    // An exported key is the one OpenSSL unwraps; two imported keys are the
    // ones OpenSSL wrapped, the first still working after the second
    // replaced it as the session's key.
    const ExportedKey exported =
        generateAndExportSessionKey(client, first, kSm4Ecb, wirePublicKey(clientKey.publicPoint()));
    ASSERT_TRUE(exported.call.ok());
    const Bytes exportedKey = clientKey.decrypt(wireCipherToDer(exported.wrapped));
    const Bytes key1 = randomBytes(16);
    const Bytes key2 = randomBytes(16);
    const HandleResult imported1 =
        importSessionKey(client, first, kSm4Ecb, derToCipherBlob(userKey.encrypt(key1)), 180);
    const HandleResult imported2 =
        importSessionKey(client, first, kSm4Ecb, derToCipherBlob(userKey.encrypt(key2)), 180);
    ASSERT_TRUE(imported1.call.ok() && imported2.call.ok());
    expectKeyWorks(client, first, exported.handle, exportedKey, "exported key");
    expectKeyWorks(client, first, imported2.handle, key2, "kept imported key");
    expectKeyWorks(client, first, imported1.handle, key1, "replaced imported key");

    // A value the session never obtained is refused like 0, before the
    // token and without a console line.
    ASSERT_TRUE(armCallCounter(harness->token(), "SKF_EncryptInit"));
    const int lines = harness->stdoutCount("fail to parse parameters");
    expectError(encryptInit(client, first, 0), 4097, "zero handle");
    expectError(encryptInit(client, first, imported1.handle + 1), 4097, "forged handle");
    expectError(encryptInit(client, first, imported1.handle ^ (uint64_t{1} << 63)), 4097, "forged handle");
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_EncryptInit"), 1000);

    // Ending the session closes its three keys in the token; a new session
    // naming them is refused before the token.
    ASSERT_TRUE(armCallCounter(harness->token(), "SKF_CloseHandle"));
    ASSERT_TRUE(client.close(first).ok());
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_CloseHandle"), 1000 - 3);
    const uint32_t second = openSessionAs(client, kUserPin);
    ASSERT_NE(second, 0u);
    for (uint64_t handle : {exported.handle, imported1.handle, imported2.handle})
        expectError(encryptInit(client, second, handle), 4097, "handle of the ended session");
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_EncryptInit"), 1000);
    EXPECT_EQ(harness->stdoutCount("fail to parse parameters"), lines);
    EXPECT_EQ(harness->stderrText().find("ERR: skfCloseHandle"), std::string::npos);

    // The new session's own key works.
    const Bytes key3 = randomBytes(16);
    const HandleResult imported3 =
        importSessionKey(client, second, kSm4Ecb, derToCipherBlob(userKey.encrypt(key3)), 180);
    ASSERT_TRUE(imported3.call.ok());
    expectKeyWorks(client, second, imported3.handle, key3, "new session's key");
    EXPECT_EQ(pendingSkips(harness->token(), "SKF_EncryptInit"), 999);
}

}  // namespace
