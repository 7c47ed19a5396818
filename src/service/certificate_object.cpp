// The Certificate object: certificates kept on the token for a session with
// a verified PIN. Type 1 is the CA certificate file, kept as the PEM text
// the client gives; types 2 and 3 are the signing and the encryption
// certificate of the container of the session's role, kept in DER.
#include <cstdio>
#include <cstring>
#include <vector>

#include "audit_log.h"
#include "bus_objects.h"
#include "bus_request.h"
#include "skf/skf_wrapper.h"

namespace {

constexpr bool kSession = true;

// The length counts the bytes handed on from the start of the text: at most
// the text's length plus its terminating NUL, and at least 1 for every type
// but the CA certificate.
bool certificateLengthAccepted(uint32_t type, const char *text, uint32_t length) {
    const std::size_t textLength = std::strlen(text);
    if (length > textLength + 1)
        return false;
    return type == kSkfCertCa || length >= 1;
}

int importCertificateMethod(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t type = 0;
    const char *text = nullptr;
    uint32_t length = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid) || !request.read("usu", &type, &text, &length))
        return request.result();
    if (!certificateLengthAccepted(type, text, length))
        return request.fail(kBusBadParameters);

    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    // Every type but 1, 2 and 3 is refused by the token layer.
    const int tokenType = static_cast<int>(type);
    int result = 0;
    if (type == kSkfCertCa) {
        result = importCertificate(request.containerSelector(), tokenType, bytes, length);
    } else {
        // pem2der writes into its input.
        std::vector<char> pem(text, text + length);
        SkfBytes der;
        if (pem2der(pem.data(), static_cast<int>(pem.size()), &der) != 0) {
            std::fprintf(stderr, "pem2der failed\n");
            return request.fail(kBusTokenFailure);
        }
        result = importCertificate(request.containerSelector(), tokenType, der.data(), static_cast<ULONG>(der.size()));
    }
    if (result != 0)
        return request.failf(result, kAuditSsp, "certificate improt failed(%d)\n", result);
    // "improt" as written: log readers match the text as it is.
    return request.reply({kAuditSsp, "certificate improt success\n"}, "");
}

int exportCertificateMethod(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t type = 0;
    if (!request.read("u", &sid) || !request.requireStatus() || !request.requireOwnSession(sid) ||
        !request.requireRole(sid) || !request.read("u", &type))
        return request.result();

    const int tokenType = static_cast<int>(type);
    SkfBytes certificate;
    const int result = exportCertificate(request.containerSelector(), tokenType, &certificate);
    if (result != 0)
        return request.failf(result, kAuditSsp, "certificate export failed(%d)\n", result);
    const int sent = request.replyWith({}, [&](sd_bus_message *reply) {
        const int r = sd_bus_message_append_array(reply, 'y', certificate.data(), certificate.size());
        return r < 0 ? r : sd_bus_message_append(reply, "u", static_cast<uint32_t>(certificate.size()));
    });
    // The record follows the reply.
    if (sent >= 0) {
        if (type == kSkfCertCa)
            ydr_audit(kAuditSsp, "export root certificate success.\n");
        else
            ydr_auditf(kAuditSsp, "export certificate success. cert type: %d\n", static_cast<int>(type));
    }
    return sent;
}

const BusMethod kMethods[] = {
    {"Import", "uusu", "", importCertificateMethod, kNeedsWork, RoleRule::Verified, "role has no permission, role:%d\n",
     kSession},
    {"Export", "uu", "ayu", exportCertificateMethod, kNeedsInit, RoleRule::Verified, nullptr, kSession},
};

}  // namespace

const BusObjectEntry kCertificateObject{"/org/zantor/Corvane1/Certificate", "org.zantor.Corvane1.Certificate",
                                        kMethods};
