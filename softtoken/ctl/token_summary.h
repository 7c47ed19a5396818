// The human summary of a token that "es3000gm-ctl show" prints: PIN
// retries, files and containers, never a secret.
#pragma once

#include <string>

#include "token_state.h"

namespace softtoken {

std::string summarizeToken(const TokenState &state, bool inserted);

}  // namespace softtoken
