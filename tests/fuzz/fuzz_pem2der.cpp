// The token layer's certificate PEM reader: whatever DER it returns,
// written with der2pem, reads back as the same DER; the text it is given
// changes only in its last byte, and nothing outside it is touched (the
// text is copied into storage of exactly its size). The crypto layer's PEM
// reader agrees on the text der2pem writes.
#include "fuzz_support.h"

#include <cstring>
#include <memory>
#include <string>

#include "crypto/pem.h"
#include "skf/skf_pem.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzsupport::quietStandardStreams();  // pem2der reports failures on stdout
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1u << 20)
        return 0;
    std::unique_ptr<char[]> text(new char[size]);
    std::memcpy(text.get(), data, size);
    SkfBytes der;
    const int r = pem2der(text.get(), static_cast<int>(size), &der);
    FUZZ_CHECK(r == kSkfOk || r == kSkfFailure);
    FUZZ_CHECK(std::memcmp(text.get(), data, size - 1) == 0 && text[size - 1] == '\n');
    if (r != kSkfOk || der.empty())
        return 0;

    std::string pem;
    FUZZ_CHECK(der2pem(&pem, der.data(), static_cast<int>(der.size())) == kSkfOk);
    SkfBytes back;
    FUZZ_CHECK(pem2der(pem.data(), static_cast<int>(pem.size()), &back) == kSkfOk);
    FUZZ_CHECK(back == der);
    // The crypto layer's PEM reader takes that text to the same DER.
    std::vector<uint8_t> viaPemRead;
    FUZZ_CHECK(pem_read(pem, "CERTIFICATE", &viaPemRead) == 1 && viaPemRead == der);
    return 0;
}
