// The block-cipher, digest and MAC members of the Cryptographic object as
// one family: every member is served by symmetricFamilyMethod
// (cryptographic_symmetric.cpp) from its row of this table, which says how
// its arguments look, which token call it makes, what its reply carries,
// and its audit texts.
#pragma once

#include <cstdint>
#include <span>

#include "bus_record_forms.h"
#include "skf/skf_result.h"

// The arguments after the session id.
enum class SymmetricArguments {
    kHandleAndParam,  // "t(ayuuu)": handle, block-cipher parameters
    kHandleAndChunk,  // "tayu": handle, data, data length
    kHandle,          // "t": handle
    kSignerAndId,     // "u(uayay)ayu": unused value, signer public key, ID, ID length
};

// What the token call writes and the reply carries.
enum class SymmetricOutput {
    kNone,             // empty reply
    kNewHandle,        // "t": the handle the token gave, recorded in the session
    kTwiceChunk,       // "ayu" from a zeroed buffer of twice the data length
    kChunk,            // "ayu" from a zeroed buffer of the data length
    kFinalBlock,       // "ayu" from a zeroed buffer of kFinalBufferSize bytes
    kAllocatedByLayer  // "ayu" from the buffer the token access layer allocated
};

inline constexpr std::size_t kFinalBufferSize = 2048;
// Largest signer ID DigestInit takes.
inline constexpr std::size_t kMaxSignerIdLength = 2048;

// Everything a token call of the family may take or put out; each call uses
// the members its arguments and output give.
struct SymmetricCall {
    HANDLE handle = nullptr;
    BLOCKCIPHERPARAM param{};
    BusBytes data;
    const ECCPUBLICKEYBLOB *signer = nullptr;
    const uint8_t *signerId = nullptr;
    ULONG signerIdLength = 0;
    // Output buffer and its in/out length (buffer outputs).
    uint8_t *output = nullptr;
    ULONG outputLength = 0;
    // Output the layer allocates (kAllocatedByLayer).
    SkfBytes allocated;
    // The handle the token gives (kNewHandle).
    HANDLE newHandle = nullptr;
};

struct SymmetricMember {
    const char *member;
    SymmetricArguments arguments;
    // The token access layer's call: 0, or its failure code.
    int (*tokenCall)(SymmetricCall &call);
    SymmetricOutput output;
    // A Final that gives the result of a digest or MAC: its handle is done
    // with, and is closed and dropped from the session once it succeeded.
    bool endsHandle;
    // A data length that differs from its array prints the parse line with
    // the text of 4098 (besides the 4097 refusal every member gives).
    bool lengthLine;
    // The module status is checked before the handle (else after it).
    bool statusBeforeHandle;
    const char *successText;
    // One %d: the token access layer's result.
    const char *failureText;
};

// The rows in the order of the object's member table.
std::span<const SymmetricMember> symmetricMembers();
// The row of `member`, or null.
const SymmetricMember *findSymmetricMember(const char *member);
