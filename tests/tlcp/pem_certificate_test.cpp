// PEM certificate text to DER: round trips, the 1024-character bound, and
// malformed armour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/pem.h"
#include "output_capture.h"
#include "tlcp/pem_certificate.h"

namespace {

// Deterministic bytes (i*37+11 truncated to a byte) so a round trip can be compared exactly.
std::vector<uint8_t> sampleDer(size_t size) {
    std::vector<uint8_t> der(size);
    for (size_t i = 0; i < size; ++i)
        der[i] = static_cast<uint8_t>(i * 37 + 11);
    return der;
}

std::string pemOf(const std::vector<uint8_t> &der) { return pem_write("CERTIFICATE", der.data(), der.size()); }

int convert(const std::string &pem, std::vector<uint8_t> *der) {
    // A copy of exactly the text's size: anything read past it is caught by
    // the sanitizers.
    std::vector<char> text(pem.begin(), pem.end());
    // An empty text still passes a non-null pointer, with length zero.
    return pemCertificateToDer(der, text.empty() ? "" : text.data(), text.size());
}

TEST(PemCertificate, DecodesUpToTheBound) {
    // 768 bytes are exactly 1024 Base64 characters.
    for (size_t size : {size_t{1}, size_t{48}, size_t{49}, size_t{700}, size_t{768}}) {
        const std::vector<uint8_t> der = sampleDer(size);
        std::vector<uint8_t> out;
        ASSERT_EQ(convert(pemOf(der), &out), 0) << size;
        EXPECT_EQ(out, der) << size;
    }
}

TEST(PemCertificate, LongerInputIsRefusedWithoutOverrun) {
    // 769 bytes encode to 1028 characters, just past the 1024 bound; 771 reaches the same length
    // through different padding.
    for (size_t size : {size_t{769}, size_t{771}, size_t{4000}}) {
        // The output is filled beforehand so the test can see that a refusal leaves it untouched.
        std::vector<uint8_t> out{1, 2, 3};
        testsupport::StderrCapture err;
        EXPECT_EQ(convert(pemOf(sampleDer(size)), &out), -1) << size;
        EXPECT_NE(err.take().find("pemCertificateToDer():"), std::string::npos);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(PemCertificate, MalformedTextIsRefused) {
    const std::string good = pemOf(sampleDer(100));
    struct Case {
        const char *what;
        std::string text;
        bool armourMessage;  // "不是证书pem格式" on standard output
    };
    // "other label" overwrites the eleven characters after "-----BEGIN " with eleven others, and
    // "header without newline" drops the 28-character header line and puts the header back without
    // its newline.
    const Case cases[] = {
        {"empty", "", true},
        {"other label", pemOf(sampleDer(100)).replace(11, 11, "PUBLIC KEY!"), true},
        {"no final character", good.substr(0, good.size() - 1), true},
        {"two final characters", good + "\n", true},
        {"header without newline", "-----BEGIN CERTIFICATE-----" + good.substr(28), true},
        {"header only", "-----BEGIN CERTIFICATE-----\n", true},
        {"no body", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", false},
        {"line of 65", "-----BEGIN CERTIFICATE-----\n" + std::string(65, 'A') + "\n-----END CERTIFICATE-----\n", false},
        {"short line before the last", "-----BEGIN CERTIFICATE-----\nAAAA\nAAAA\n-----END CERTIFICATE-----\n", false},
        {"not Base64", "-----BEGIN CERTIFICATE-----\nAA*A\n-----END CERTIFICATE-----\n", false},
        {"last line without newline", "-----BEGIN CERTIFICATE-----\nAAAA-----END CERTIFICATE-----\n", false},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out;
        // Both streams are captured for each case, so the armour message on standard output is
        // checked and nothing written to standard error leaks into the test log.
        testsupport::OutputCapture capture;
        EXPECT_EQ(convert(c.text, &out), -1) << c.what;
        EXPECT_EQ(capture.stdoutText(), c.armourMessage ? "不是证书pem格式" : "") << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    std::vector<uint8_t> out;
    testsupport::StderrCapture err;
    // A null text or a null output vector is refused with the function's message on standard
    // error.
    EXPECT_EQ(pemCertificateToDer(&out, nullptr, 10), -1);
    EXPECT_EQ(pemCertificateToDer(nullptr, good.data(), good.size()), -1);
    EXPECT_NE(err.take().find("pemCertificateToDer():"), std::string::npos);
}

}  // namespace
