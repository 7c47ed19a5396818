// Certificate lists from PEM. Every certificate of a list read is one that
// OpenSSL reads whole from its DER; the list walks as that many
// certificates; and the list written out as PEM reads back as the same list.
#include "fuzz_support.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "crypto/pem.h"
#include "crypto/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view pem(reinterpret_cast<const char *>(data), size);
    // The list is limited to 16384 bytes, and the reread at the end uses a buffer of the same
    // size.
    std::vector<uint8_t> certs(16384);
    size_t certslen = 0;
    const int r = x509_certs_from_pem(certs.data(), &certslen, certs.size(), pem);
    FUZZ_CHECK(r == 1 || r == 0 || r == -1);
    // A result of 0 must leave nothing written.
    if (r == 0)
        FUZZ_CHECK(certslen == 0);
    if (r != 1)
        return 0;
    FUZZ_CHECK(certslen > 0 && certslen <= certs.size());

    size_t count = 0;
    FUZZ_CHECK(x509_certs_get_count(certs.data(), certslen, &count) == 1 && count > 0);
    std::string again;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *cert = nullptr;
        size_t certlen = 0;
        FUZZ_CHECK(x509_certs_get_cert_by_index(certs.data(), certslen, static_cast<int>(i), &cert, &certlen) == 1);
        const unsigned char *p = cert;
        // OpenSSL must read the entry and consume exactly its length, so each entry is one
        // complete DER certificate with nothing trailing.
        X509 *x = d2i_X509(nullptr, &p, static_cast<long>(certlen));
        FUZZ_CHECK(x != nullptr && p == cert + certlen);
        X509_free(x);
        const uint8_t *issuer = nullptr;
        size_t issuerlen = 0;
        FUZZ_CHECK(x509_cert_get_issuer(cert, certlen, &issuer, &issuerlen) == 1);
        // The issuer must be a slice lying inside the certificate's own bytes.
        FUZZ_CHECK(issuer >= cert && issuer + issuerlen <= cert + certlen);
        SM2_KEY key;
        // The result is not checked; the call runs so that the public-key parsing is exercised on
        // every accepted certificate.
        x509_cert_get_subject_public_key(cert, certlen, &key);
        // The text between blocks checks that the reader skips it. The certificates are written
        // out in the list's order.
        again += "text between blocks\n" + pem_write("CERTIFICATE", cert, certlen);
    }
    const uint8_t *cert = nullptr;
    size_t certlen = 0;
    // An index equal to count is one past the end and must be refused.
    FUZZ_CHECK(x509_certs_get_cert_by_index(certs.data(), certslen, static_cast<int>(count), &cert, &certlen) == -1);
    ERR_clear_error();

    std::vector<uint8_t> back(certs.size());
    size_t backlen = 0;
    // The rewritten PEM must read back as the identical DER list, byte for byte.
    FUZZ_CHECK(x509_certs_from_pem(back.data(), &backlen, back.size(), std::string_view(again)) == 1);
    FUZZ_CHECK(backlen == certslen &&
               std::equal(back.begin(), back.begin() + static_cast<long>(backlen), certs.begin()));
    return 0;
}
