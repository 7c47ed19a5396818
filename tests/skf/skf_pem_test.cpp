// Certificate PEM text to DER and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/pem.h"
#include "skf/skf_pem.h"
#include "skf_test_support.h"

namespace {

using testsupport::StdoutCapture;

// DER-like bytes of a certificate's size; pem2der does not parse them.
std::vector<uint8_t> sampleDer(std::size_t size) {
    std::vector<uint8_t> der(size);
    for (std::size_t i = 0; i < size; ++i)
        der[i] = static_cast<uint8_t>(i * 37 + 11);
    return der;
}

int convert(std::string text, SkfBytes *der) { return pem2der(text.data(), static_cast<int>(text.size()), der); }

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(Pem2Der, StandardPemGivesExactlyTheDer) {
    const auto der = sampleDer(421);
    const std::string pem = pem_write("CERTIFICATE", der.data(), der.size());
    ASSERT_EQ(pem.back(), '\n');
    SkfBytes out;
    EXPECT_EQ(convert(pem, &out), 0);
    EXPECT_EQ(out, der);
}

TEST(Pem2Der, OverwritesTheLastByteOfTheCallersText) {
    const auto der = sampleDer(30);
    std::string pem = pem_write("CERTIFICATE", der.data(), der.size());
    pem.back() = 'X';
    SkfBytes out;
    pem2der(pem.data(), static_cast<int>(pem.size()), &out);
    EXPECT_EQ(pem.back(), '\n');
}

// Text as other tools write it: with or without the final line end, with
// LF or CRLF line ends. Lines that are not exact marker lines go to the
// decoder, where a '-' ends the data of the line and a CR is skipped.
TEST(Pem2Der, LineEndVariantsGiveExactlyTheDer) {
    const struct {
        const char *name;
        bool crlf;
        std::size_t dropped;  // bytes removed from the end of the text
    } variants[] = {
        {"LF", false, 0},
        {"LF, no final newline", false, 1},
        {"CRLF", true, 0},
        {"CRLF, no final CRLF", true, 2},
        {"CRLF, final CR only", true, 1},
    };
    for (std::size_t size : {1u, 47u, 48u, 300u, 421u}) {
        const auto der = sampleDer(size);
        for (const auto &v : variants) {
            std::string pem = pem_write("CERTIFICATE", der.data(), der.size());
            if (v.crlf)
                pem = replaceAll(pem, "\n", "\r\n");
            pem.resize(pem.size() - v.dropped);
            SkfBytes out;
            StdoutCapture stdoutCapture;
            EXPECT_EQ(convert(pem, &out), 0) << v.name << ", " << size << " bytes";
            EXPECT_EQ(stdoutCapture.take(), "") << v.name;
            EXPECT_EQ(out, der) << v.name << ", " << size << " bytes";
        }
    }
}

TEST(Pem2Der, LineLengthLimitIsSeventyEightCharacters) {
    const auto der = sampleDer(120);  // 160 Base64 characters
    std::string base64 = pem_write("CERTIFICATE", der.data(), der.size());
    base64 = replaceAll(base64, "-----BEGIN CERTIFICATE-----\n", "");
    base64 = replaceAll(base64, "-----END CERTIFICATE-----\n", "");
    base64 = replaceAll(base64, "\n", "");
    ASSERT_EQ(base64.size(), 160u);
    const std::string begin = "-----BEGIN CERTIFICATE-----\n";
    const std::string end = "-----END CERTIFICATE-----\n";

    // Lines of 78 characters fit the line buffer.
    const std::string fits =
        begin + base64.substr(0, 78) + "\n" + base64.substr(78, 78) + "\n" + base64.substr(156) + "\n" + end;
    SkfBytes out;
    EXPECT_EQ(convert(fits, &out), 0);
    EXPECT_EQ(out, der);

    // A line of 79 characters, or far more, is refused without a write past
    // the line buffer.
    for (std::size_t length : {79u, 160u}) {
        const std::string tooLong = begin + base64.substr(0, length) + "\n" + base64.substr(length) + "\n" + end;
        SkfBytes refused;
        EXPECT_EQ(convert(tooLong, &refused), 1) << length;
    }
    const std::string hugeLine = begin + std::string(5000, 'A') + "\n" + end;
    SkfBytes refused;
    EXPECT_EQ(convert(hugeLine, &refused), 1);
}

TEST(Pem2Der, BadBase64IsReportedOnStandardOutput) {
    struct Case {
        const char *body;
        const char *message;
    };
    const Case cases[] = {
        {"!!!!", "failed to base64 update the certificate"},
        // An incomplete last group is only seen when the decoder finishes.
        {"AAAAAAA", "failed to base64 finish the certificate"},
    };
    for (const auto &c : cases) {
        const std::string pem = std::string("-----BEGIN CERTIFICATE-----\n") + c.body + "\n-----END CERTIFICATE-----\n";
        SkfBytes out;
        StdoutCapture stdoutCapture;
        EXPECT_EQ(convert(pem, &out), 1) << c.body;
        EXPECT_EQ(stdoutCapture.take(), c.message) << c.body;
    }
}

TEST(Pem2Der, RefusesMissingOrEmptyInput) {
    SkfBytes out{1, 2, 3};
    char text[] = "x";
    EXPECT_EQ(pem2der(nullptr, 10, &out), 1);
    EXPECT_EQ(pem2der(text, 0, &out), 1);
    EXPECT_EQ(pem2der(text, -5, &out), 1);
    EXPECT_EQ(pem2der(text, 1, nullptr), 1);
    EXPECT_EQ(out, (SkfBytes{1, 2, 3}));
}

TEST(Der2Pem, WrapsInMarkersAndSixtyFourCharacterLines) {
    for (std::size_t size : {1u, 2u, 48u, 49u, 421u}) {
        const auto der = sampleDer(size);
        std::string pem;
        ASSERT_EQ(der2pem(&pem, der.data(), static_cast<int>(der.size())), 0);
        EXPECT_EQ(pem, pem_write("CERTIFICATE", der.data(), der.size())) << size;
        SkfBytes back;
        EXPECT_EQ(convert(pem, &back), 0);
        EXPECT_EQ(back, der);
    }
}

TEST(Der2Pem, RefusesEmptyInput) {
    std::string pem = "unchanged";
    const uint8_t byte = 0;
    EXPECT_EQ(der2pem(&pem, &byte, 0), 1);
    EXPECT_EQ(der2pem(&pem, nullptr, 4), 1);
    EXPECT_EQ(pem, "unchanged");
}

}  // namespace
