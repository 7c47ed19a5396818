// PEM reading: every block found in the text, written again with
// pem_write, reads back as the same bytes; pem_read_next moves forward
// through the text and ends; pem_read gives the first block.
//
// Input: one byte chooses the block name; the rest is the text.
#include "fuzz_support.h"

#include <string_view>

#include "crypto/pem.h"

namespace {

const char *const kNames[] = {"CERTIFICATE", "PUBLIC KEY", "ENCRYPTED PRIVATE KEY", "PRIVATE KEY", "X"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::InputReader in(data, size);
    const char *name = kNames[in.byte() % std::size(kNames)];
    const std::string_view text(reinterpret_cast<const char *>(in.rest().data()), in.rest().size());

    size_t pos = 0;
    std::vector<uint8_t> first;
    bool haveFirst = false;
    for (;;) {
        std::vector<uint8_t> der;
        const size_t before = pos;
        const int r = pem_read_next(text, name, &pos, &der);
        FUZZ_CHECK(r == 1 || r == 0 || r == -1);
        if (r != 1) {
            FUZZ_CHECK(pos == before);
            break;
        }
        FUZZ_CHECK(pos > before && pos <= text.size());
        if (!haveFirst) {
            first = der;
            haveFirst = true;
        }
        const std::string written = pem_write(name, der.data(), der.size());
        std::vector<uint8_t> back;
        FUZZ_CHECK(pem_read(written, name, &back) == 1);
        FUZZ_CHECK(back == der);
    }
    std::vector<uint8_t> viaRead;
    const int r = pem_read(text, name, &viaRead);
    FUZZ_CHECK((r == 1) == haveFirst);
    if (haveFirst)
        FUZZ_CHECK(viaRead == first);
    return 0;
}
