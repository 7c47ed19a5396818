// ExportPublicKey: the signing or encryption public key of the role's
// container as "PUBLIC KEY" PEM text.
#include <cstdio>
#include <cstring>
#include <string>

#include "audit_log.h"
#include "bus_request.h"
#include "cryptographic_methods.h"
#include "public_key_pem.h"
#include "skf/skf_crypto.h"
#include "tlcp/ukey_records.h"

namespace {

// The point of the record the token exported. False for a record that is
// too short or breaks the record's layout (BitLen 256, each value in the
// last 32 bytes of its field): no text is made from such a key.
bool exportedPoint(const SkfBytes &exported, SM2_POINT *point) {
    ECCPUBLICKEYBLOB record{};
    if (exported.size() < sizeof record)
        return false;
    std::memcpy(&record, exported.data(), sizeof record);
    return eccPublicKeyBlobToPoint(&record, point) == 1;
}

// "export public key: <length>" and the point's 64 bytes as "0x%02X,",
// a line of 32 for each coordinate, on standard error.
void printExportedPoint(std::size_t recordLength, const SM2_POINT &point) {
    std::fprintf(stderr, "export public key: %u\n", static_cast<unsigned>(recordLength));
    for (const auto &coordinate : {point.x, point.y}) {
        for (std::size_t i = 0; i < sizeof point.x; ++i)
            std::fprintf(stderr, "0x%02X,", coordinate[i]);
        std::fputc('\n', stderr);
    }
}

}  // namespace

int exportPublicKey(BusRequest &request) {
    uint32_t sid = 0;
    int signingKey = 0;
    if (!request.read("ub", &sid, &signingKey) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();

    SkfBytes exported;
    int r = skfExportPublicKey(request.containerSelector(), signingKey != 0 ? 1 : 0, &exported);
    SM2_KEY key;
    if (r == kSkfOk && !exportedPoint(exported, &key.public_key))
        r = kSkfFailure;
    if (r != kSkfOk)
        return request.failf(kBusTokenFailure, kAuditSsp, "export public key failed(%d)\n", r);
    printExportedPoint(exported.size(), key.public_key);

    std::string text;
    const int length = sm2PublicKeyInfoToPemString(&key, &text);
    if (length <= 0) {
        std::fputs("sm2PublicKeyInfoToPemString failed", stderr);
        return request.fail(kBusTokenFailure);
    }
    return request.replyWith({kAuditSsp, "export public key seccuss\n"}, [&](sd_bus_message *reply) {
        const int appended = sd_bus_message_append_array(reply, 'y', text.data(), text.size());
        return appended < 0 ? appended : sd_bus_message_append(reply, "u", static_cast<uint32_t>(length));
    });
}
