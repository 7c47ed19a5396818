// DER pieces shared by the SM2 key and certificate forms of this library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gmcrypto::detail {

// Reads an AlgorithmIdentifier naming an SM2 key: id-ecPublicKey with the
// curve sm2p256v1, or the SM2 identifier with no, NULL or curve parameters.
bool sm2_read_algorithm(std::span<const uint8_t> *in);
// Writes id-ecPublicKey with the curve sm2p256v1.
void sm2_write_algorithm(std::vector<uint8_t> *out);

}  // namespace gmcrypto::detail
