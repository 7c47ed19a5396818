// Session keys exchanged under SM2: one the token generates and exports
// wrapped under the caller's public key, and one the caller wraps under the
// container's encryption key. Either handle becomes the session's key (the
// one the Manager methods decrypt PINs with) and is recorded among the
// session's handles; an earlier key stays recorded and usable while the
// session lasts, on the token connection it was made on.
#include <cstdint>

#include "audit_log.h"
#include "bus_record_forms.h"
#include "bus_request.h"
#include "cryptographic_methods.h"
#include "session_manager.h"
#include "skf/skf_crypto.h"

namespace {

// The token's session keys are 16 bytes; the record that receives one has
// room for them (the declared 165 bytes plus 16).
constexpr std::size_t kExportedKeyRoom = 16;

// The smallest wrapped key a token can take: the fixed fields of an
// ECCCIPHERBLOB (164 bytes) and at least one Cipher byte.
constexpr uint32_t kWrappedKeyMinimum = kEccCipherFixedSize + 1;

uint64_t handleValue(HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

}  // namespace

int generateAndExportSessionKey(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t algId = 0;
    EccPublicKeyForm wrapKey;
    if (!request.requireStatus() || !request.read("uu", &sid, &algId) ||
        !request.checkRead(readEccPublicKeyBlob(request.call(), &wrapKey)) ||
        !request.requireArguments(wrapKey.check(BusFieldRule::kUpTo64) == 0) || !request.requireOwnSession(sid) ||
        !request.requireRole(sid))
        return request.result();

    EccCipherRecord wrapped;
    if (wrapped.allocate(kExportedKeyRoom) != 0)
        return request.fail(kBusOutOfMemory);
    ECCPUBLICKEYBLOB wrapRecord;
    wrapKey.build(&wrapRecord);
    HANDLE handle = nullptr;
    const auto exportKey = [&] {
        return skfExportSessionKey(request.containerSelector(), algId, &wrapRecord, wrapped.get(), &handle);
    };
    int exported = 0;
    if (!request.callToken(exportKey, &exported))
        return request.result();
    if (exported != 0)
        return request.failf(kBusTokenFailure, kAuditSsp, "export session key fail(%d)\n", kBusTokenFailure);
    // A key whose wrapped form does not fit the record cannot be handed out.
    if (wrapped.get()->CipherLen > wrapped.cipherRoom()) {
        request.closeNewHandle(handle);
        return request.failf(kBusTokenFailure, kAuditSsp, "export session key fail(%d)\n", kBusTokenFailure);
    }
    if (const int refused = request.recordSessionKey(handle); refused != 0)
        return request.fail(refused);
    return request.replyWith({kAuditSsp, "export session key success\n"}, [&](sd_bus_message *reply) {
        const int r = appendEccCipherBlob(reply, wrapped.get(), wrapped.size());
        return r < 0 ? r : sd_bus_message_append(reply, "t", handleValue(handle));
    });
}

int importSessionKey(BusRequest &request) {
    uint32_t sid = 0;
    uint32_t algId = 0;
    BusBytes wrappedKey;
    uint32_t length = 0;
    if (!request.read("uu", &sid, &algId) || !request.checkRead(readBusBytes(request.call(), &wrappedKey)) ||
        !request.read("u", &length) ||
        !request.requireArgumentsQuietly(length == wrappedKey.size() && length >= kWrappedKeyMinimum) ||
        !request.requireStatus() || !request.requireOwnSession(sid) || !request.requireRole(sid))
        return request.result();

    HANDLE handle = nullptr;
    const auto importKey = [&] {
        return skfImportSessionKey(request.containerSelector(), algId, wrappedKey.data(), length, &handle);
    };
    int imported = 0;
    if (!request.callToken(importKey, &imported))
        return request.result();
    if (imported != 0)
        return request.failf(kBusTokenFailure, kAuditSsp, "import session key failed(%d)\n", kBusTokenFailure);
    if (const int refused = request.recordSessionKey(handle); refused != 0)
        return request.fail(refused);
    return request.reply({kAuditSsp, "import session key success\n"}, "t", handleValue(handle));
}
