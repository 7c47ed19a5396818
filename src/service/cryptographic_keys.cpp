// The SM2 key pairs of the container that belongs to the session's role:
// generation, enveloped import, and signing and verifying with the
// container's signing key after the conformance test.
#include <cstdint>

#include "audit_log.h"
#include "bus_record_forms.h"
#include "bus_request.h"
#include "cryptographic_methods.h"
#include "selftest/conformance_test.h"
#include "selftest/result_codes.h"
#include "skf/skf_connection.h"
#include "skf/skf_crypto.h"

namespace {

// Envelope rules broken and signed-data lengths that differ from their
// array are reported with this number's text.
constexpr int kBadFieldErrno = 4098;
// SM2Verify reports a length that differs from its array with the text of
// this number.
constexpr int kVerifyLengthErrno = 1;
// The longest data SM2Verify takes.
constexpr uint32_t kMaxVerifyLength = 2048;

// The sign-then-verify test before each use of a container's signing key.
// A failure takes the module into YdrError. The caller holds the token
// layer (SkfConnectionLock) from the test to its own use of the key: the
// test keeps a digest handle across several token calls, and the key it
// tests must be the one that is then used, so no reconnect may come in
// between.
bool passConformanceTest(BusRequest &request) {
    if (conformanceTest() == kSelfTestPassed)
        return true;
    ydr_audit(kAuditCryptographic, "conformance test fail\n");
    setYdrStatus(request.context(), YdrError);
    request.context()->selfTestRequested.store(true);
    request.fail(kBusTokenFailure);
    return false;
}

}  // namespace

int genSm2KeyPair(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t unused = 0;
    if (!request.read("uu", &sid, &unused) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();

    ECCPUBLICKEYBLOB publicKey{};
    if (const int r = skfGenSM2SignKeyPair(request.containerSelector(), &publicKey); r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditSsp, "generate sm2 key pair fail(%d)\n", r);
    return request.replyWith({kAuditSsp, "generate sm2 key pair success\n"},
                             [&](sd_bus_message *reply) { return appendEccPublicKeyBlob(reply, &publicKey); });
}

int importSm2KeyPair(BusRequest &request) {
    uint32_t sid = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();

    EnvelopedKeyForm form;
    if (!request.checkRead(readEnvelopedKeyBlob(request.call(), &form)))
        return request.result();
    if (form.check() != 0) {
        request.refuseArguments(kBadFieldErrno);
        return request.result();
    }
    EnvelopedKeyRecord record;
    if (const int built = form.build(&record); built != 0)
        return request.fail(built);

    const int r = skfImportSM2KeyPair(request.containerSelector(), record.get());
    if (r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditSsp, "import sm2 key pair fail(%d)\n", r);
    return request.reply({kAuditSsp, "import sm2 key pair success\n"}, "");
}

int sm2SignData(BusRequest &request) {
    uint32_t sid = 0;
    BusBytes data;
    uint32_t length = 0;
    if (!request.read("u", &sid) || !request.checkRead(readBusBytes(request.call(), &data)) ||
        !request.read("u", &length))
        return request.result();
    if (length != data.size()) {
        request.refuseArguments(kBadFieldErrno);
        return request.result();
    }
    if (!request.requireStatus() || !request.requireOwnSession(sid) || !request.requireRole(sid))
        return request.result();

    // The data is the digest to sign; it goes to the token as it came.
    ECCSIGNATUREBLOB signature{};
    int r = kSkfOk;
    {
        const SkfConnectionLock connection;
        if (!passConformanceTest(request))
            return request.result();
        r = skfSM2SignData(request.containerSelector(), data.data(), length, &signature);
    }
    if (r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "sm2 sign fail(%d)\n", r);
    return request.replyWith({kAuditCryptographic, "sm2 sign success\n"},
                             [&](sd_bus_message *reply) { return appendEccSignatureBlob(reply, &signature); });
}

int sm2Verify(BusRequest &request) {
    uint32_t sid = 0;
    EccPublicKeyForm ignoredKey;  // the container's own key verifies
    BusBytes data;
    uint32_t length = 0;
    EccSignatureForm signatureForm;
    if (!request.read("u", &sid) || !request.checkRead(readEccPublicKeyBlob(request.call(), &ignoredKey)) ||
        !request.checkRead(readBusBytes(request.call(), &data)) || !request.read("u", &length) ||
        !request.checkRead(readEccSignatureBlob(request.call(), &signatureForm)))
        return request.result();
    if (length != data.size()) {
        request.refuseArguments(kVerifyLengthErrno);
        return request.result();
    }
    if (signatureForm.check(BusFieldRule::kUpTo64) != 0 || length > kMaxVerifyLength)
        return request.fail(kBusBadParameters);
    // Shorter r or s stand at the start of their fields.
    ECCSIGNATUREBLOB signature{};
    if (signatureForm.build(&signature) != 0)
        return request.fail(kBusBadParameters);
    if (!request.requireStatus() || !request.requireOwnSession(sid) || !request.requireRole(sid))
        return request.result();

    int r = kSkfOk;
    {
        const SkfConnectionLock connection;
        if (!passConformanceTest(request))
            return request.result();
        r = skfSM2VerifyData(request.containerSelector(), data.data(), length, &signature);
    }
    if (r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditCryptographic, "sm2 sign verify fail(%d)\n", r);
    return request.reply({kAuditCryptographic, "sm2 sign verify success\n"}, "");
}
