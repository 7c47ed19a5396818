// Shared pieces of the fuzz targets: a failed property aborts with a line
// saying which (libFuzzer then keeps the input as a crash), and a reader
// that takes small choices from the front of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#define FUZZ_CHECK(condition)                                                                                         \
    do {                                                                                                              \
        if (!(condition)) {                                                                                           \
            std::fprintf(fuzzsupport::diagnostics(), "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (0)

namespace fuzzsupport {

// The stream FUZZ_CHECK writes to: the real standard error, even after
// quietStandardStreams().
FILE *diagnostics();

// Parsers print a line for each refusal; thousands of inputs a second
// would flood the log. Sends stdio's stdout and stderr to /dev/null while
// the sanitizers and libFuzzer keep writing to file descriptor 2.
void quietStandardStreams();

// Takes values from the front of the fuzz input; what is left is the data.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    std::span<const uint8_t> rest() const { return {data_, size_}; }

private:
    const uint8_t *data_;
    size_t size_;
};

inline std::vector<uint8_t> toVector(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace fuzzsupport
