// The twelve rows of the block-cipher, digest and MAC family.
#include <cstring>

#include "skf/skf_crypto.h"
#include "symmetric_family.h"

namespace {

using A = SymmetricArguments;
using O = SymmetricOutput;

// The data length as ULONG, the length type every Update call of the token layer takes.
ULONG dataLength(const SymmetricCall &c) { return static_cast<ULONG>(c.data.size()); }

// Each wrapper hands one token access call the SymmetricCall fields that its row's arguments fill.
// Digest and MAC Init write the token's new handle into newHandle, and their Final calls fill
// allocated.
int encryptInit(SymmetricCall &c) { return skfEncryptInit(c.handle, c.param); }
int encryptUpdate(SymmetricCall &c) {
    return skfEncryptUpdate(c.handle, c.data.data(), dataLength(c), c.output, &c.outputLength);
}
// Final gets only the output buffer and its in/out length; for kFinalBlock rows that buffer is the
// zeroed kFinalBufferSize one, and outputLength comes back with the count written.
int encryptFinal(SymmetricCall &c) { return skfEncryptFinal(c.handle, c.output, &c.outputLength); }
int decryptInit(SymmetricCall &c) { return skfDecryptInit(c.handle, c.param); }
int decryptUpdate(SymmetricCall &c) {
    return skfDecryptUpdate(c.handle, c.data.data(), dataLength(c), c.output, &c.outputLength);
}
int decryptFinal(SymmetricCall &c) { return skfDecryptFinal(c.handle, c.output, &c.outputLength); }
// Uses the signer key and ID from the kSignerAndId arguments, not the handle field; the token
// gives the digest handle in newHandle.
int digestInit(SymmetricCall &c) { return skfSM3Init(c.signer, c.signerId, c.signerIdLength, &c.newHandle); }
int digestUpdate(SymmetricCall &c) { return skfSM3Update(c.handle, c.data.data(), dataLength(c)); }
int digestFinal(SymmetricCall &c) { return skfSM3Final(c.handle, &c.allocated); }
// The key handle and the block-cipher parameters come from kHandleAndParam; the MAC handle the
// token gives goes to newHandle.
int macInit(SymmetricCall &c) { return skfMacInit(c.handle, &c.param, &c.newHandle); }
int macUpdate(SymmetricCall &c) { return skfMacUpdate(c.handle, c.data.data(), dataLength(c)); }
int macFinal(SymmetricCall &c) { return skfMacFinal(c.handle, &c.allocated); }

// member, arguments, token call, output, ends handle, length line, status before handle, success text,
// failure text
const SymmetricMember kMembers[] = {
    {"EncryptInit", A::kHandleAndParam, encryptInit, O::kNone, false, false, false, "encrypt init success\n",
     "encrypt init failed(%d)\n"},
    {"EncryptUpdate", A::kHandleAndChunk, encryptUpdate, O::kTwiceChunk, false, true, false, "encrypt update success\n",
     "encrypt update failed(%d)\n"},
    {"EncryptFinal", A::kHandle, encryptFinal, O::kFinalBlock, false, false, false, "encrypt final success\n",
     "encrypt final fail(%d)\n"},
    {"DecryptInit", A::kHandleAndParam, decryptInit, O::kNone, false, false, false, "decrypt init success\n",
     "decrypt init fail(%d)\n"},
    {"DecryptUpdate", A::kHandleAndChunk, decryptUpdate, O::kChunk, false, false, false, "decrypt update success\n",
     "decrypt update failed(%d)\n"},
    {"DecryptFinal", A::kHandle, decryptFinal, O::kFinalBlock, false, false, true, "decrypt final success\n",
     "decrypt final failed(%d)\n"},
    {"DigestInit", A::kSignerAndId, digestInit, O::kNewHandle, false, false, false, "sm3 digest init success\n",
     "sm3 digest init failed(%d)\n"},
    {"DigestUpdate", A::kHandleAndChunk, digestUpdate, O::kNone, false, true, false, "sm3 digest update success\n",
     "sm3 digest update failed(%d)\n"},
    {"DigestFinal", A::kHandle, digestFinal, O::kAllocatedByLayer, true, false, false, "sm3 digest final success\n",
     "sm3 digest final failed(%d)\n"},
    {"MacInit", A::kHandleAndParam, macInit, O::kNewHandle, false, false, false, "mac init success\n",
     "mac init failed(%d)\n"},
    {"MacUpdate", A::kHandleAndChunk, macUpdate, O::kNone, false, true, false, "mac update success\n",
     "mac update failed(%d)\n"},
    {"MacFinal", A::kHandle, macFinal, O::kAllocatedByLayer, true, false, false, "mac final success\n",
     "mac final failed(%d)\n"},
};

}  // namespace

// All twelve rows in table order, over static storage, so the span stays valid for the program's
// life. Three rows set lengthLine (EncryptUpdate, DigestUpdate, MacUpdate), only DecryptFinal
// checks the status before the handle, and only DigestFinal and MacFinal end their handle.
std::span<const SymmetricMember> symmetricMembers() { return kMembers; }

// A linear search by exact, case-sensitive name: the first matching row wins, and a null or
// unknown name gives null.
const SymmetricMember *findSymmetricMember(const char *member) {
    if (member == nullptr)
        return nullptr;
    for (const SymmetricMember &row : kMembers) {
        if (std::strcmp(row.member, member) == 0)
            return &row;
    }
    return nullptr;
}
