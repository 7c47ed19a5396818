// The software token's state file. A state that parses must be the one
// serialisation of what was read: written back it gives the same bytes.
// The first input byte chooses whether the rest is taken whole or gets its
// SM3 digest appended (a random digest never matches, so without that the
// fields behind it would never be reached).
#include "fuzz_support.h"

#include "crypto/sm3.h"
#include "token_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const bool appendDigest = (in.byte() & 1) == 0;
    std::vector<uint8_t> bytes = fuzzsupport::toVector(in.rest());
    if (appendDigest) {
        uint8_t digest[SM3_DIGEST_SIZE];
        sm3_digest(bytes.data(), bytes.size(), digest);
        bytes.insert(bytes.end(), digest, digest + sizeof digest);
    }
    softtoken::TokenState state;
    if (!softtoken::parseTokenState(bytes, &state))
        return 0;
    FUZZ_CHECK(softtoken::serializeTokenState(state) == bytes);
    softtoken::TokenState again;
    FUZZ_CHECK(softtoken::parseTokenState(softtoken::serializeTokenState(state), &again));
    FUZZ_CHECK(softtoken::serializeTokenState(again) == bytes);
    FUZZ_CHECK(state.freeSpace() <= softtoken::kTotalSpace);
    return 0;
}
