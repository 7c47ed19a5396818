// The block-cipher, digest and MAC family of the Cryptographic object: one
// body for the twelve members, each served from its row of the family
// table (symmetric_family.h). The daemon keeps no state of an operation;
// it lives in the token behind its handle, and a handle is only accepted in
// the session that obtained it and on the token connection it was made on.
// A digest or MAC handle lives until its Final has given the result.
#include <algorithm>
#include <array>
#include <cstring>

#include "audit_log.h"
#include "bus_request.h"
#include "cipher_output_buffer.h"
#include "cryptographic_methods.h"
#include "symmetric_family.h"

namespace {

// A data length that differs from its array prints the parse line with
// the system's text for this number (and is refused with 4097).
constexpr int kLengthMismatchErrno = 4098;

// Every argument any member of the family reads.
struct FamilyArguments {
    uint32_t sid = 0;
    uint64_t handleValue = 0;
    BlockCipherParamForm param;
    BusBytes data;
    uint32_t dataLength = 0;
    uint32_t unused = 0;
    EccPublicKeyForm signer;
    BusBytes signerId;
    uint32_t signerIdLength = 0;
};

// Storage of DigestInit's signer record and ID for the token call.
struct SignerStorage {
    ECCPUBLICKEYBLOB key{};
    std::array<uint8_t, kMaxSignerIdLength> id{};
};

// Refuses the call with `code` (no console line, no audit).
bool refuse(BusRequest &request, int code) {
    request.fail(code);
    return false;
}

bool takesHandle(const SymmetricMember &row) { return row.arguments != SymmetricArguments::kSignerAndId; }

// Step 1: the arguments in the order of the member's signature.
bool readArguments(BusRequest &request, const SymmetricMember &row, FamilyArguments *a) {
    sd_bus_message *call = request.call();
    switch (row.arguments) {
    case SymmetricArguments::kHandleAndParam:
        return request.read("ut", &a->sid, &a->handleValue) && request.checkRead(readBlockCipherParam(call, &a->param));
    case SymmetricArguments::kHandleAndChunk:
        return request.read("ut", &a->sid, &a->handleValue) && request.checkRead(readBusBytes(call, &a->data)) &&
               request.read("u", &a->dataLength);
    case SymmetricArguments::kHandle:
        return request.read("ut", &a->sid, &a->handleValue);
    case SymmetricArguments::kSignerAndId:
        return request.read("uu", &a->sid, &a->unused) && request.checkRead(readEccPublicKeyBlob(call, &a->signer)) &&
               request.checkRead(readBusBytes(call, &a->signerId)) && request.read("u", &a->signerIdLength);
    }
    return refuse(request, kBusBadParameters);
}

// Step 2 without the handle: the member's own argument rules, which also
// fill the token call's inputs.
bool applyArgumentRules(BusRequest &request, const SymmetricMember &row, const FamilyArguments &a,
                        SignerStorage *signer, SymmetricCall *call) {
    switch (row.arguments) {
    case SymmetricArguments::kHandleAndParam:
        if (a.param.build(&call->param) != 0)
            return refuse(request, kBusBadParameters);
        return true;
    case SymmetricArguments::kHandleAndChunk:
        if (a.dataLength != a.data.size())
            return row.lengthLine ? request.refuseArguments(kLengthMismatchErrno) : refuse(request, kBusBadParameters);
        call->data = a.data;
        return true;
    case SymmetricArguments::kHandle:
        return true;
    case SymmetricArguments::kSignerAndId:
        if (a.signer.check(BusFieldRule::kUpTo64) != 0 || a.signerId.size() > kMaxSignerIdLength ||
            a.signerIdLength > a.signerId.size() || a.signer.build(&signer->key) != 0)
            return refuse(request, kBusBadParameters);
        if (a.signerIdLength > 0)
            std::memcpy(signer->id.data(), a.signerId.data(), a.signerIdLength);
        call->signer = &signer->key;
        call->signerId = signer->id.data();
        call->signerIdLength = a.signerIdLength;
        return true;
    }
    return refuse(request, kBusBadParameters);
}

// The output buffer of an update or final call. An update yields the
// whole blocks of the bytes an earlier chunk left pending plus this chunk:
// up to one block more than the chunk, which a buffer of the chunk's
// length alone (or twice a chunk under a block) cannot hold.
std::size_t outputBufferSize(SymmetricOutput output, std::size_t chunk) {
    constexpr std::size_t kBlock = 16;
    switch (output) {
    case SymmetricOutput::kTwiceChunk:
        return std::max(2 * chunk, chunk + kBlock);
    case SymmetricOutput::kChunk:
        return chunk + kBlock;
    default:
        return kFinalBufferSize;
    }
}

// Fails the call with `code` and the member's failure text carrying
// `result`.
int failWithText(BusRequest &request, const SymmetricMember &row, int code, int result) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The failure texts are the family table's constants.
    return request.failf(code, kAuditCryptographic, row.failureText, result);
#pragma GCC diagnostic pop
}

int failToken(BusRequest &request, const SymmetricMember &row, int result) {
    return failWithText(request, row, kBusTokenFailure, result);
}

int replyBytes(BusRequest &request, AuditText audit, const uint8_t *bytes, std::size_t length) {
    return request.replyWith(audit, [&](sd_bus_message *reply) {
        const auto count = static_cast<uint32_t>(length);
        const int r = sd_bus_message_append_array(reply, 'y', bytes, length);
        return r < 0 ? r : sd_bus_message_append_basic(reply, 'u', &count);
    });
}

// Steps 6 and 7: the token call, the audit record and the reply. A handle
// the call gives is recorded in the session; a handle that a Final is done
// with leaves it.
int callAndReply(BusRequest &request, const SymmetricMember &row, SymmetricCall &call) {
    const AuditText success{kAuditCryptographic, row.successText};
    CipherOutputBuffer buffer;
    switch (row.output) {
    case SymmetricOutput::kTwiceChunk:
    case SymmetricOutput::kChunk:
    case SymmetricOutput::kFinalBlock: {
        const std::size_t size = outputBufferSize(row.output, call.data.size());
        if (!buffer.allocate(size))
            return request.fail(kBusOutOfMemory);
        call.output = buffer.data();
        call.outputLength = static_cast<ULONG>(size);
        break;
    }
    default:
        break;
    }

    int r = 0;
    if (!request.callToken([&] { return row.tokenCall(call); }, &r))
        return request.result();
    // A token that claims more than the buffer held has failed.
    if (r == 0 && call.output != nullptr && call.outputLength > buffer.size())
        r = kSkfFailure;
    if (r != 0)
        return failToken(request, row, r);
    if (row.endsHandle)
        request.finishHandle();

    switch (row.output) {
    case SymmetricOutput::kNone:
        return request.reply(success, "");
    case SymmetricOutput::kNewHandle:
        if (const int refused = request.recordHandle(call.newHandle); refused != 0)
            return failWithText(request, row, refused, refused);
        return request.reply(success, "t", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(call.newHandle)));
    case SymmetricOutput::kAllocatedByLayer:
        return replyBytes(request, success, call.allocated.data(), call.allocated.size());
    default:
        return replyBytes(request, success, buffer.data(), call.outputLength);
    }
}

}  // namespace

int symmetricFamilyMethod(BusRequest &request) {
    const SymmetricMember *row = findSymmetricMember(request.method().member);
    if (row == nullptr)
        return request.fail(kBusBadParameters);
    FamilyArguments arguments;
    SignerStorage signer;
    SymmetricCall call;
    const bool handleFirst = takesHandle(*row) && !row->statusBeforeHandle;
    const bool handleAfterStatus = takesHandle(*row) && row->statusBeforeHandle;
    // A zero handle is an argument rule; whether the handle is the session's
    // is asked only of the caller's own session, which the request then
    // holds until the token call has returned.
    if (!readArguments(request, *row, &arguments) || !applyArgumentRules(request, *row, arguments, &signer, &call) ||
        (handleFirst && !request.requireNonZeroHandle(arguments.handleValue)) || !request.requireStatus() ||
        (handleAfterStatus && !request.requireNonZeroHandle(arguments.handleValue)) ||
        !request.requireOwnSession(arguments.sid) ||
        (takesHandle(*row) && !request.requireHandle(arguments.handleValue, &call.handle)))
        return request.result();
    return callAndReply(request, *row, call);
}
