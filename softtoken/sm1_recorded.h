// Recorded SGD_SM1_ECB known answers: the only SM1 results this token has.
#pragma once

#include <cstdint>

namespace softtoken {

// Writes the recorded answer for one block under key; false when none is
// recorded for that key and block.
bool sm1RecordedBlock(const uint8_t key[16], bool encrypt, const uint8_t in[16], uint8_t out[16]);

}  // namespace softtoken
