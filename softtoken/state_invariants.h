// What the token's own interface can leave in a state: names it accepts,
// no more entries or bytes than the token holds, access rights it knows,
// PIN retry counts within their limit, key pairs whose public key belongs
// to their private key. A state file breaking any of these is damaged.
#pragma once

#include <cstdint>

#include "token_state.h"

namespace softtoken {

// The access rights a file may carry (SECURE_*_ACCOUNT and their union).
bool isValidAccessRights(uint32_t rights);

bool holdsStateInvariants(const TokenState &state);

}  // namespace softtoken
