// The block-cipher, digest and MAC members against the real daemon and the
// software token: their results equal OpenSSL's SM4, SM3 over Z and SM4
// CBC-MAC under the session key the client unwrapped itself; their
// argument rules, the order of their checks, and the handle rule (a handle
// is only good in the session that obtained it, and a refused one never
// reaches the token).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus_codes.h"
#include "daemon_test_util.h"
#include "skf.h"
#include "symmetric_family_client.h"
#include "ydr_status.h"

namespace {

using namespace daemontest;
using namespace symtest;
using bustest::BusClient;
using bustest::CallResult;

constexpr std::size_t kMiB = 1024 * 1024;
// Sixteen bytes, so a Z over it starts with the bit length 128, as bytes 0x00 0x80.
const std::string kDefaultId = "1234567812345678";

// Counts non-overlapping occurrences by restarting each search just past the previous match; the
// tests use it on the daemon's standard error.
int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A session of this process; with the user role when `verify`.
uint32_t openSession(CorvaneHarness &harness, bool verify) {
    // The session belongs to the main client, the connection every test call in this file goes
    // through.
    auto &client = harness.mainClient();
    const auto session = client.open();
    EXPECT_TRUE(session.call.ok()) << session.call.errorMessage;
    // Failures are only expected, not asserted, so the sid is answered even when opening or
    // verifying failed.
    if (verify) {
        const auto verified = client.verifyPinWith(session.sid, 1, session.token, bustest::kTestUserPin);
        EXPECT_TRUE(verified.call.ok());
        EXPECT_EQ(verified.result, 0u);
    }
    return session.sid;
}

// Calls `member` ("EncryptUpdate" or "DecryptUpdate") once per chunk of
// `data` (the sizes given, the last chunk taking the rest), then the
// matching Final, and answers everything they produced.
Bytes runCipher(BusClient &client, const char *update, const char *final, uint32_t sid, uint64_t handle,
                const Bytes &data, const std::vector<std::size_t> &chunks) {
    Bytes out;
    std::size_t at = 0;
    // Runs chunks.size() + 1 updates: each listed size, clamped to what is left, then one with the
    // remainder, which may be empty. For 96 bytes and {7, 0, 50} that is 7, 0, 50 and 39; for 100
    // bytes and {100} it is 100 and then an empty chunk.
    for (std::size_t i = 0; i <= chunks.size(); ++i) {
        const std::size_t size = i < chunks.size() ? std::min(chunks[i], data.size() - at) : data.size() - at;
        const CallResult result = callWithChunk(client, update, sid, handle, std::span(data).subspan(at, size));
        Bytes produced;
        EXPECT_TRUE(readBytesReply(result, &produced)) << update << ": " << result.errorMessage;
        // An update's output may exceed its input by at most one 16-byte block.
        EXPECT_LE(produced.size(), size + 16) << update;
        out.insert(out.end(), produced.begin(), produced.end());
        at += size;
    }
    Bytes last;
    // The Final's bytes, read with the same "ayu" reader, go after everything the updates
    // produced.
    const CallResult result = callWithHandle(client, final, sid, handle);
    EXPECT_TRUE(readBytesReply(result, &last)) << final << ": " << result.errorMessage;
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

TEST(SymmetricFamilyTest, CipherMembersAgreeWithOpenSslUnderTheUnwrappedSessionKey) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    // Verified, because generating a session key needs a role.
    const uint32_t sid = openSession(*harness, true);
    ClientSm2Key wrapKey;
    ASSERT_TRUE(wrapKey.generate());

    struct Case {
        uint32_t algId;
        uint32_t padding;
        std::size_t length;
        std::vector<std::size_t> chunks;
    };
    const Case cases[] = {
        {SGD_SMS4_ECB, 0, 96, {7, 0, 50}},
        {SGD_SMS4_ECB, 1, 100, {100}},
        {SGD_SMS4_CBC, 0, 64, {16, 17}},
        {SGD_SMS4_CBC, 1, 37, {3}},
        // A one-byte chunk completing a block yields a whole block.
        {SGD_SMS4_ECB, 0, 32, {15, 1}},
        // The chunks of a bulk transfer.
        {SGD_SMS4_CBC, 1, 2 * kMiB + 5, {kMiB, kMiB}},
        {SGD_SMS4_ECB, 0, kMiB, {kMiB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "alg " << c.algId << " padding " << c.padding << " length " << c.length);
        // Each case takes a fresh key and handle; the same handle then serves Init, Update and
        // Final for encryption and again for decryption.
        const SessionKey key = generateSessionKey(client, sid, c.algId, wrapKey);
        ASSERT_TRUE(key.call.ok()) << key.call.errorMessage;
        ASSERT_EQ(key.key.size(), 16u);
        const bool cbc = c.algId == SGD_SMS4_CBC;
        // ECB sends an empty IV with length 0; CBC sends a 16-byte IV, the same one OpenSSL gets.
        const Bytes iv = cbc ? pattern(16, 0xA0) : Bytes{};
        // Seeding with the length gives each case different bytes, though only its low byte
        // counts: the 2 MiB + 5 case gets seed 5, the 1 MiB case seed 0.
        const Bytes plain = pattern(c.length, static_cast<uint8_t>(c.length));
        const Bytes expected =
            opensslSm4(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), true, key.key, iv, c.padding == 1, plain);
        // The unpadded cases are all whole blocks (96, 64, 32 bytes and 1 MiB), so OpenSSL must
        // produce a reference.
        ASSERT_FALSE(expected.empty());

        ASSERT_TRUE(
            callWithParam(client, "EncryptInit", sid, key.handle, iv, static_cast<uint32_t>(iv.size()), c.padding)
                .ok());
        const Bytes cipher = runCipher(client, "EncryptUpdate", "EncryptFinal", sid, key.handle, plain, c.chunks);
        EXPECT_TRUE(cipher == expected);

        ASSERT_TRUE(
            callWithParam(client, "DecryptInit", sid, key.handle, iv, static_cast<uint32_t>(iv.size()), c.padding)
                .ok());
        // Decryption takes other chunks than encryption did, 5 bytes then the rest, so the result
        // cannot depend on the original chunk boundaries.
        const Bytes back = runCipher(client, "DecryptUpdate", "DecryptFinal", sid, key.handle, cipher, {5});
        EXPECT_TRUE(back == plain);
    }
    // Each of the six steps must have left at least one success record in the audit log.
    for (const char *text : {"encrypt init success\n", "encrypt update success\n", "encrypt final success\n",
                             "decrypt init success\n", "decrypt update success\n", "decrypt final success\n"})
        EXPECT_GT(harness->auditCount(std::string("[YDR:CRYPTOGRAPHIC] ") + text), 0) << text;

    // Out of order (the operation has ended): the token refuses, the call
    // fails with 1 and the failure text.
    const SessionKey key = generateSessionKey(client, sid, SGD_SMS4_ECB, wrapKey);
    ASSERT_TRUE(key.call.ok());
    // The key was just generated, so no operation is under way on its handle.
    expectError(callWithChunk(client, "EncryptUpdate", sid, key.handle, pattern(16)), 1, "EncryptUpdate before Init");
    EXPECT_TRUE(harness->waitAudit("[YDR:CRYPTOGRAPHIC] encrypt update failed(1)\n"));
    // A wrong pad fails DecryptFinal.
    ASSERT_TRUE(callWithParam(client, "DecryptInit", sid, key.handle, {}, 0, 1).ok());
    // One block encrypted without padding decrypts to pattern(16), whose last byte is 15 × 7 =
    // 105; a PKCS#7 pad byte must be 1 to 16, so removing the pad at DecryptFinal has to fail.
    ASSERT_TRUE(callWithChunk(client, "DecryptUpdate", sid, key.handle,
                              opensslSm4(EVP_sm4_ecb(), true, key.key, {}, false, pattern(16)))
                    .ok());
    expectError(callWithHandle(client, "DecryptFinal", sid, key.handle), 1, "DecryptFinal with a bad pad");
    EXPECT_TRUE(harness->waitAudit("[YDR:CRYPTOGRAPHIC] decrypt final failed(1)\n"));
}

TEST(SymmetricFamilyTest, DigestIsSm3OverZAndTheDataOrPlainSm3AndMacIsSm4CbcMac) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    // A session without a role is served.
    uint32_t sid = openSession(*harness, false);
    // The signer's key only goes out as its x and y fields; Z is computed from the same key
    // locally.
    ClientSm2Key signer;
    ASSERT_TRUE(signer.generate());
    const Bytes data = pattern(1000, 3);

    struct DigestCase {
        bool withKey;
        std::string id;
        uint32_t idLength;
        std::string zId;  // the ID of Z; none: plain SM3
        bool withZ;
    };
    // Rows: the default ID; the same ID with five more bytes that an ID length of 16 cuts off; an
    // 18-byte ID; a key with ID length 0, which gives plain SM3; and no key at all, plain SM3 too.
    const DigestCase digests[] = {
        {true, kDefaultId, 16, kDefaultId, true},
        // Only the first ID-length bytes count.
        {true, kDefaultId + "ALICE", 16, kDefaultId, true},
        {true, "ALICE123@YAHOO.COM", 18, "ALICE123@YAHOO.COM", true},
        {true, kDefaultId, 0, "", false},
        {false, "", 0, "", false},
    };
    for (const DigestCase &c : digests) {
        SCOPED_TRACE(testing::Message() << "id '" << c.id << "' length " << c.idLength);
        // The expected input is Z followed by the data, or the data alone.
        Bytes expectedInput = c.withZ ? sm2Z(signer, c.zId) : Bytes{};
        expectedInput.insert(expectedInput.end(), data.begin(), data.end());
        uint64_t handle = 0;
        ASSERT_TRUE(readHandleReply(callDigestInit(client, sid, c.withKey ? signer.xField() : Bytes{},
                                                   c.withKey ? signer.yField() : Bytes{}, c.id, c.idLength),
                                    &handle));
        // Handle 0 is among those the refusal test treats as bad, so a real one must differ from
        // it.
        EXPECT_NE(handle, 0u);
        // One byte, an empty chunk, then the other 999 bytes: an empty update must be accepted and
        // leave the digest unchanged.
        for (auto chunk : {std::span(data).first(1), std::span(data).subspan(1, 0), std::span(data).subspan(1)})
            ASSERT_TRUE(callWithChunk(client, "DigestUpdate", sid, handle, chunk).ok());
        Bytes digest;
        ASSERT_TRUE(readBytesReply(callWithHandle(client, "DigestFinal", sid, handle), &digest));
        EXPECT_TRUE(digest == opensslSm3(expectedInput));
    }
    for (const char *text : {"sm3 digest init success\n", "sm3 digest update success\n", "sm3 digest final success\n"})
        EXPECT_GT(harness->auditCount(std::string("[YDR:CRYPTOGRAPHIC] ") + text), 0) << text;

    // MACs under a session key, which needs a role.
    ASSERT_TRUE(harness->mainClient().close(sid).ok());
    sid = openSession(*harness, true);
    ClientSm2Key wrapKey;
    ASSERT_TRUE(wrapKey.generate());
    struct MacCase {
        uint32_t algId;
        Bytes iv;
        uint32_t padding;
        std::size_t length;
    };
    // The reference is CBC-MAC whatever the key's algorithm, so ECB keys must give it too; an
    // empty IV means a zero IV. Padded 37 bytes make three blocks, unpadded 16 bytes one.
    const MacCase macs[] = {
        {SGD_SMS4_ECB, pattern(16, 0x55), 0, 64},
        {SGD_SMS4_CBC, {}, 1, 37},
        {SGD_SMS4_CBC, pattern(16, 0x11), 1, 48},
        {SGD_SMS4_ECB, {}, 0, 16},
    };
    for (const MacCase &c : macs) {
        SCOPED_TRACE(testing::Message() << "alg " << c.algId << " padding " << c.padding << " length " << c.length);
        const SessionKey key = generateSessionKey(client, sid, c.algId, wrapKey);
        ASSERT_TRUE(key.call.ok()) << key.call.errorMessage;
        ASSERT_EQ(key.key.size(), 16u);
        const Bytes message = pattern(c.length, 9);
        uint64_t mac = 0;
        // MacInit answers a handle of its own, and MacUpdate and MacFinal use that one, not the
        // key's.
        ASSERT_TRUE(readHandleReply(
            callWithParam(client, "MacInit", sid, key.handle, c.iv, static_cast<uint32_t>(c.iv.size()), c.padding),
            &mac));
        // Splitting at byte 5 puts the chunk boundary inside the first block: 5 + 59 bytes for 64,
        // 5 + 32 for 37.
        ASSERT_TRUE(callWithChunk(client, "MacUpdate", sid, mac, std::span(message).first(5)).ok());
        ASSERT_TRUE(callWithChunk(client, "MacUpdate", sid, mac, std::span(message).subspan(5)).ok());
        Bytes value;
        ASSERT_TRUE(readBytesReply(callWithHandle(client, "MacFinal", sid, mac), &value));
        EXPECT_TRUE(value == sm4CbcMac(key.key, c.iv, c.padding == 1, message));
    }
    for (const char *text : {"mac init success\n", "mac update success\n", "mac final success\n"})
        EXPECT_GT(harness->auditCount(std::string("[YDR:CRYPTOGRAPHIC] ") + text), 0) << text;
}

TEST(SymmetricFamilyTest, ArgumentRulesOrderOfChecksAndTheHandleRule) {
    auto harness = startWithToken(TokenSetup::Initialised, 3);
    auto &client = harness->mainClient();
    ClientSm2Key wrapKey;
    ASSERT_TRUE(wrapKey.generate());

    // Handles of a first session, which then ends.
    const uint32_t first = openSession(*harness, true);
    // These handles come from the first session, which is closed below, to show that handles do
    // not outlive their session.
    const SessionKey oldKey = generateSessionKey(client, first, SGD_SMS4_CBC, wrapKey);
    ASSERT_TRUE(oldKey.call.ok()) << oldKey.call.errorMessage;
    uint64_t oldDigest = 0;
    // An empty key and ID: a plain-SM3 digest, which still yields a handle.
    ASSERT_TRUE(readHandleReply(callDigestInit(client, first, {}, {}, "", 0), &oldDigest));
    ASSERT_TRUE(client.close(first).ok());

    const uint32_t sid = openSession(*harness, true);
    const SessionKey key = generateSessionKey(client, sid, SGD_SMS4_CBC, wrapKey);
    ASSERT_TRUE(key.call.ok()) << key.call.errorMessage;
    uint64_t mac = 0;
    // An empty IV with padding 1; the MAC check near the end relies on both.
    ASSERT_TRUE(readHandleReply(callWithParam(client, "MacInit", sid, key.handle, {}, 0, 1), &mac));
    uint64_t digest = 0;
    ASSERT_TRUE(readHandleReply(callDigestInit(client, sid, {}, {}, "", 0), &digest));

    const Bytes three = pattern(3);
    const Bytes iv16 = pattern(16);
    // One byte over a 64-byte coordinate field.
    const Bytes x65(65, 1);
    const std::string id2049(2049, 'i');
    struct Refusal {
        const char *what;
        std::function<CallResult()> call;
        bool parseLine;  // with the text of 4098
        // Refused after the caller check, whose pass record is the only one.
        bool afterCallerCheck = false;
    };
    // Every row must fail with kBusBadParameters. Only the length mismatches of EncryptUpdate,
    // DigestUpdate and MacUpdate print the parse line; DecryptUpdate's does not. Forged handles
    // flip bit 0 of the key's handle, invert every bit of the MAC handle, or are 0x1234; those and
    // the ended session's handles fail only after the caller check has passed.
    const std::vector<Refusal> refusals = {
        {"EncryptInit IV of 33 bytes",
         [&] { return callWithParam(client, "EncryptInit", sid, key.handle, pattern(33), 33, 1); }, false},
        {"DecryptInit IV of 16 bytes, IVLen 8",
         [&] { return callWithParam(client, "DecryptInit", sid, key.handle, iv16, 8, 1); }, false},
        {"MacInit IV of 16 bytes, IVLen 17",
         [&] { return callWithParam(client, "MacInit", sid, key.handle, iv16, 17, 1); }, false},
        {"EncryptUpdate length 2 for 3 bytes",
         [&] { return callWithChunk(client, "EncryptUpdate", sid, key.handle, three, 2); }, true},
        {"EncryptUpdate length 4 for 3 bytes",
         [&] { return callWithChunk(client, "EncryptUpdate", sid, key.handle, three, 4); }, true},
        {"DigestUpdate length 2 for 3 bytes",
         [&] { return callWithChunk(client, "DigestUpdate", sid, digest, three, 2); }, true},
        {"MacUpdate length 4 for 3 bytes", [&] { return callWithChunk(client, "MacUpdate", sid, mac, three, 4); },
         true},
        {"DecryptUpdate length 2 for 3 bytes",
         [&] { return callWithChunk(client, "DecryptUpdate", sid, key.handle, three, 2); }, false},
        {"DigestInit X of 65 bytes", [&] { return callDigestInit(client, sid, x65, {}, "", 0); }, false},
        {"DigestInit ID of 2049 bytes", [&] { return callDigestInit(client, sid, {}, {}, id2049, 16); }, false},
        {"DigestInit ID length over the ID", [&] { return callDigestInit(client, sid, {}, {}, "1234", 5); }, false},
        // Zero handles.
        {"EncryptInit handle 0", [&] { return callWithParam(client, "EncryptInit", sid, 0, {}, 0, 1); }, false},
        {"EncryptUpdate handle 0", [&] { return callWithChunk(client, "EncryptUpdate", sid, 0, three); }, false},
        {"EncryptFinal handle 0", [&] { return callWithHandle(client, "EncryptFinal", sid, 0); }, false},
        {"DecryptInit handle 0", [&] { return callWithParam(client, "DecryptInit", sid, 0, {}, 0, 1); }, false},
        {"DecryptUpdate handle 0", [&] { return callWithChunk(client, "DecryptUpdate", sid, 0, three); }, false},
        {"DecryptFinal handle 0", [&] { return callWithHandle(client, "DecryptFinal", sid, 0); }, false},
        {"DigestUpdate handle 0", [&] { return callWithChunk(client, "DigestUpdate", sid, 0, three); }, false},
        {"DigestFinal handle 0", [&] { return callWithHandle(client, "DigestFinal", sid, 0); }, false},
        {"MacInit handle 0", [&] { return callWithParam(client, "MacInit", sid, 0, {}, 0, 1); }, false},
        {"MacUpdate handle 0", [&] { return callWithChunk(client, "MacUpdate", sid, 0, three); }, false},
        {"MacFinal handle 0", [&] { return callWithHandle(client, "MacFinal", sid, 0); }, false},
        // Handles the session did not obtain: forged values, handles of the
        // ended session.
        {"EncryptInit forged handle",
         [&] { return callWithParam(client, "EncryptInit", sid, key.handle ^ 1, {}, 0, 1); }, false, true},
        {"DigestFinal forged handle", [&] { return callWithHandle(client, "DigestFinal", sid, 0x1234); }, false, true},
        {"MacUpdate forged handle", [&] { return callWithChunk(client, "MacUpdate", sid, ~mac, three); }, false, true},
        {"EncryptInit handle of an ended session",
         [&] { return callWithParam(client, "EncryptInit", sid, oldKey.handle, {}, 0, 1); }, false, true},
        {"DigestUpdate handle of an ended session",
         [&] { return callWithChunk(client, "DigestUpdate", sid, oldDigest, three); }, false, true},
    };
    // The exact line the three length refusals print; the looser "fail to parse parameters" count
    // also catches any other line of that kind.
    const std::string line = std::string("fail to parse parameters: ") + strerror(4098) + "\n";
    for (const Refusal &refusal : refusals) {
        // Counts are taken before each call and compared as differences, since setup and earlier
        // rows already wrote to the same logs.
        const int lines = harness->stdoutCount(line);
        const int anyLines = harness->stdoutCount("fail to parse parameters");
        const int records = harness->auditCount("[YDR:");
        const int passes = harness->auditCount("[YDR:AUTH] session pid check pass\n");
        // The token's errors show on standard error as "ERR: "; an unchanged count means the call
        // never reached it.
        const int tokenErrors = countOf(harness->stderrText(), "ERR: ");
        expectError(refusal.call(), kBusBadParameters, refusal.what);
        EXPECT_EQ(harness->stdoutCount(line), lines + (refusal.parseLine ? 1 : 0)) << refusal.what;
        EXPECT_EQ(harness->stdoutCount("fail to parse parameters"), anyLines + (refusal.parseLine ? 1 : 0))
            << refusal.what;
        // No audit record but the caller check's, and the token never saw
        // the call.
        const int checked = refusal.afterCallerCheck ? 1 : 0;
        // Waits until the expected number of pass records is there before the total of all records
        // is compared exactly.
        EXPECT_TRUE(harness->waitAudit("[YDR:AUTH] session pid check pass\n", passes + checked)) << refusal.what;
        EXPECT_EQ(harness->auditCount("[YDR:"), records + checked) << refusal.what;
        EXPECT_EQ(countOf(harness->stderrText(), "ERR: "), tokenErrors) << refusal.what;
    }
    // A good handle named with a session that is not the caller's: the
    // caller check refuses it.
    expectError(callWithHandle(client, "DecryptFinal", sid + 7, key.handle), kBusCallerRefused,
                "DecryptFinal handle named with an unknown session");
    // `mac` is good in sid, but named with the closed session `first` it is refused by the caller
    // check, not by the handle rule.
    expectError(callWithHandle(client, "MacFinal", first, mac), kBusCallerRefused,
                "MacFinal handle named with the ended session");
    // The session's own handles still work after all that.
    ASSERT_TRUE(callWithChunk(client, "MacUpdate", sid, mac, three).ok());
    // Only this three-byte update reached the MAC, since the refused MacUpdate calls on `mac`
    // added nothing: the value must be the CBC-MAC of three bytes padded to one block under a zero
    // IV.
    Bytes value;
    ASSERT_TRUE(readBytesReply(callWithHandle(client, "MacFinal", sid, mac), &value));
    EXPECT_TRUE(value == sm4CbcMac(key.key, {}, true, three));

    // A session of another process: 9 once the arguments pass; an unknown
    // session id likewise.
    ASSERT_TRUE(client.close(sid).ok());
    const std::string address = harness->busAddress();
    // The child opens a session over a connection of its own and answers its sid, or -1; the main
    // client then names that sid from this process.
    const int other = bustest::runInChildProcess([&] {
        BusClient otherClient(address);
        const auto session = otherClient.open();
        return session.call.ok() ? static_cast<int>(session.sid) : -1;
    });
    ASSERT_GT(other, 0);
    expectError(callDigestInit(client, static_cast<uint32_t>(other), {}, {}, "", 0), kBusCallerRefused,
                "DigestInit in another process's session");
    EXPECT_TRUE(harness->waitAudit("[YDR:AUTH] session pid check fail\n"));
    // 999 is a session id nobody opened.
    expectError(callDigestInit(client, 999, {}, {}, "", 0), kBusCallerRefused, "DigestInit in an unknown session");

    // Below YdrInit (the token is gone): the status is checked after the
    // argument rules, but before DecryptFinal's handle.
    ASSERT_EQ(harness->removeToken(), 0);
    // Removing the token must bring the daemon to YdrError before the status checks are tried.
    ASSERT_TRUE(harness->waitState(YdrError));
    const std::string refusal = "[YDR:AUTH] ydr unavailable, status:1\n";
    const int before = harness->auditCount(refusal);
    // DecryptFinal checks the status before its handle, so handle 0 is refused as below YdrInit
    // rather than as a bad parameter.
    expectError(callWithHandle(client, "DecryptFinal", static_cast<uint32_t>(other), 0), kBusStatusBelowInit,
                "DecryptFinal with handle 0 in YdrError");
    // With good arguments DigestInit reaches the status check and is refused there.
    expectError(callDigestInit(client, static_cast<uint32_t>(other), {}, {}, "", 0), kBusStatusBelowInit,
                "DigestInit in YdrError");
    // Exactly the two refusals above wrote the status record.
    EXPECT_EQ(harness->auditCount(refusal), before + 2);
    // EncryptFinal checks its handle before the status, so handle 0 still gives kBusBadParameters
    // in YdrError.
    expectError(callWithHandle(client, "EncryptFinal", static_cast<uint32_t>(other), 0), kBusBadParameters,
                "EncryptFinal with handle 0 in YdrError");
    // The length rule comes before the status check.
    expectError(callWithChunk(client, "DigestUpdate", static_cast<uint32_t>(other), 0, three, 2), kBusBadParameters,
                "DigestUpdate with a bad length in YdrError");
    // Neither argument refusal wrote the status record.
    EXPECT_EQ(harness->auditCount(refusal), before + 2);
}

}  // namespace
