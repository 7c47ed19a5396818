// Six random decimal digits, each uniform over '0' to '9'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "secret_text.h"

// Fills a buffer with random bytes: 1 on success, anything else on failure.
using RandomBytesSource = std::function<int(uint8_t *buffer, std::size_t length)>;

// Six digits and a terminator, from the crypto layer's random bytes. Null
// when the random source fails or memory is short.
SecretText randomSixDigits();
// The same from a given source. Bytes of 250 and above are dropped, so that
// each digit has 25 of the 250 byte values kept; a source that keeps giving
// only such bytes makes the result null after a bounded number of draws.
SecretText randomSixDigits(const RandomBytesSource &source);
