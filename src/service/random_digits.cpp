#include "random_digits.h"

#include <cstring>

#include "crypto/rand.h"

namespace {

constexpr std::size_t kDigits = 6;
// 250 is the largest multiple of 10 that a byte can hold: byte % 10 is
// uniform over the bytes below it.
constexpr unsigned kBytesKept = 250;
// Each draw keeps a byte with probability 250/256; failing to find six good
// bytes in this many draws of six means the source is broken.
constexpr int kMaxDraws = 32;

}  // namespace

SecretText randomSixDigits() { return randomSixDigits(rand_bytes); }

SecretText randomSixDigits(const RandomBytesSource &source) {
    if (!source)
        return nullptr;
    SecretText text = makeSecretText(kDigits + 1);
    if (!text)
        return text;
    uint8_t bytes[kDigits];
    std::size_t count = 0;
    for (int draw = 0; draw < kMaxDraws && count < kDigits; ++draw) {
        if (source(bytes, sizeof bytes) != 1) {
            explicit_bzero(bytes, sizeof bytes);
            return nullptr;
        }
        for (std::size_t i = 0; i < sizeof bytes && count < kDigits; ++i) {
            if (bytes[i] < kBytesKept)
                text[count++] = static_cast<char>('0' + bytes[i] % 10);
        }
    }
    explicit_bzero(bytes, sizeof bytes);
    if (count < kDigits)
        return nullptr;
    return text;
}
