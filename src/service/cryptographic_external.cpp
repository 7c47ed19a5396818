// SM2 with keys the caller holds, the token doing the arithmetic: encrypt
// to a public key, decrypt and sign with a private key, verify with a
// public key. Private keys that arrive in a call are wiped, in the call and
// in the handler's record, once the handler is done with them.
#include <cstdint>
#include <cstring>

#include "audit_log.h"
#include "bus_record_forms.h"
#include "bus_request.h"
#include "cryptographic_methods.h"
#include "session_manager.h"
#include "skf/skf_crypto.h"

namespace {

// The largest data ExtSM2Verify passes to the token.
constexpr uint32_t kVerifyDataLimit = 2048;

// Wipes the private key a call carried when the handler returns. The
// received message's body is the bus library's own heap copy of what came
// over the socket, which nothing reads again.
class ReceivedPrivateKey {
public:
    ReceivedPrivateKey() = default;
    ReceivedPrivateKey(const ReceivedPrivateKey &) = delete;
    ReceivedPrivateKey &operator=(const ReceivedPrivateKey &) = delete;
    ~ReceivedPrivateKey() {
        if (!form.privateKey.empty())
            explicit_bzero(const_cast<uint8_t *>(form.privateKey.data()), form.privateKey.size());
    }

    EccPrivateKeyForm form;
};

// A buffer of the token layer that holds plaintext: wiped when it goes.
struct WipedBytes {
    SkfBytes bytes;
    ~WipedBytes() {
        if (!bytes.empty())
            explicit_bzero(bytes.data(), bytes.size());
    }
};

}  // namespace

int extEncrypt(BusRequest &request) {
    uint32_t sid = 0;
    EccPublicKeyForm publicKey;
    BusBytes data;
    uint32_t length = 0;
    if (!request.requireStatus() || !request.read("u", &sid) ||
        !request.checkRead(readEccPublicKeyBlob(request.call(), &publicKey)) ||
        !request.checkRead(readBusBytes(request.call(), &data)) || !request.read("u", &length) ||
        !request.requireArguments(publicKey.check(BusFieldRule::kUpTo64) == 0) ||
        !request.requireArguments(length == data.size()) || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();

    ECCPUBLICKEYBLOB publicRecord;
    publicKey.build(&publicRecord);
    SkfBytes cipher;
    if (skfExtSM2Encrypt(&publicRecord, data.data(), length, &cipher) != 0)
        return request.failf(kBusTokenFailure, kAuditSsp, "external public key encryption data export faild(%d)\n",
                             kBusTokenFailure);
    // A CipherLen running past the token layer's record fails the reply.
    return request.replyWith(
        {kAuditSsp, "external public key encryption data export seccuss\n"},
        [&](sd_bus_message *reply) { return appendEccCipherBlob(reply, skfCipherBlob(cipher), cipher.size()); },
        kBusTokenFailure, {kAuditSsp, "external public key encryption data export faild(1)\n"});
}

int extDecrypt(BusRequest &request) {
    uint32_t sid = 0;
    ReceivedPrivateKey privateKey;
    EccCipherForm cipher;
    if (!request.requireStatus() || !request.read("u", &sid) || !request.requireOwnSession(sid, false) ||
        !request.checkRead(readEccPrivateKeyBlob(request.call(), &privateKey.form)) ||
        !request.checkRead(readEccCipherBlob(request.call(), &cipher)))
        return request.result();
    // The record is allocated before its lengths are looked at.
    EccCipherRecord cipherRecord;
    if (cipher.allocate(&cipherRecord) != 0)
        return request.fail(kBusOutOfMemory);
    if (!request.requireArguments(privateKey.form.check() == 0 && cipher.check() == 0))
        return request.result();

    cipher.fill(&cipherRecord);
    EccPrivateKeyRecord privateRecord;
    privateKey.form.build(&privateRecord);
    refreshSessionTimeout(request.sessions(), static_cast<int>(sid));

    WipedBytes plain;
    if (skfExtSM2Decrypt(privateRecord.get(), cipherRecord.get(), &plain.bytes) != 0)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "external sm2 private key decrypt failed(%d)\n",
                             kBusTokenFailure);
    return request.replyWith(
        {kAuditCryptographic, "external sm2 private key decrypt success\n"}, [&](sd_bus_message *reply) {
            const int r = sd_bus_message_append_array(reply, 'y', plain.bytes.data(), plain.bytes.size());
            return r < 0 ? r : sd_bus_message_append(reply, "u", static_cast<uint32_t>(plain.bytes.size()));
        });
}

int extSm2Sign(BusRequest &request) {
    uint32_t sid = 0;
    ReceivedPrivateKey privateKey;
    BusBytes data;
    uint32_t length = 0;
    if (!request.requireStatus() || !request.read("u", &sid) || !request.requireOwnSession(sid, false) ||
        !request.checkRead(readEccPrivateKeyBlob(request.call(), &privateKey.form)) ||
        !request.checkRead(readBusBytes(request.call(), &data)) || !request.read("u", &length) ||
        !request.requireArguments(privateKey.form.check() == 0 && length == data.size()))
        return request.result();

    EccPrivateKeyRecord privateRecord;
    privateKey.form.build(&privateRecord);
    refreshSessionTimeout(request.sessions(), static_cast<int>(sid));

    ECCSIGNATUREBLOB signature{};
    if (skfExtSM2Sign(privateRecord.get(), data.data(), length, &signature) != 0)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "external sm2 sign fail(%d)\n", kBusTokenFailure);
    return request.replyWith({kAuditCryptographic, "external sm2 sign success\n"},
                             [&](sd_bus_message *reply) { return appendEccSignatureBlob(reply, &signature); });
}

int extSm2Verify(BusRequest &request) {
    uint32_t sid = 0;
    EccPublicKeyForm publicKey;
    BusBytes data;
    uint32_t length = 0;
    EccSignatureForm signature;
    if (!request.requireStatus() || !request.read("u", &sid) || !request.requireOwnSession(sid, false) ||
        !request.checkRead(readEccPublicKeyBlob(request.call(), &publicKey)) ||
        !request.checkRead(readBusBytes(request.call(), &data)) || !request.read("u", &length) ||
        !request.checkRead(readEccSignatureBlob(request.call(), &signature)) ||
        !request.requireArguments(publicKey.check(BusFieldRule::kExactly64) == 0 && length == data.size() &&
                                  signature.check(BusFieldRule::kExactly64) == 0) ||
        !request.requireArgumentsQuietly(length <= kVerifyDataLimit))
        return request.result();

    ECCPUBLICKEYBLOB publicRecord;
    publicKey.build(&publicRecord);
    ECCSIGNATUREBLOB signatureRecord;
    signature.build(&signatureRecord);
    refreshSessionTimeout(request.sessions(), static_cast<int>(sid));

    if (skfExtSM2Verify(&publicRecord, data.data(), length, &signatureRecord) != 0)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "external sm2 sign verify fail(%d)\n",
                             kBusTokenFailure);
    return request.reply({kAuditCryptographic, "external sm2 sign verify success\n"}, "");
}
