// The TLCP record printer: what it shows of each record kind, that it shows
// no application data or verify data, and that malformed handshake records
// are shown without reading past them.
#include "crypto/tls/tls.h"

#include "tls_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tls_test;

namespace {

// Runs tlcp_record_print into an open_memstream buffer, which fclose finalizes and sizes before it
// is copied and freed. Any return other than 1 yields "(refused)" instead of the text, so callers
// can compare against that string.
std::string printed(const Bytes &record, int format = 0) {
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    const int ret = tlcp_record_print(fp, record.data(), record.size(), format, 2);
    std::fclose(fp);
    std::string out(text, size);
    std::free(text);
    return ret == 1 ? out : "(refused)";
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(TlsPrint, ShowsEachRecordKind) {
    uint8_t record[TLS_MAX_RECORD_SIZE];
    size_t len = 0;
    // Only the first byte is set and the rest are zero, so the printed random begins AB000000.
    const uint8_t random[32] = {0xAB};
    const int suites[] = {TLS_cipher_ecc_sm4_cbc_sm3};
    ASSERT_EQ(tls_record_set_protocol(record, TLS_protocol_tlcp), 1);
    ASSERT_EQ(tls_record_set_handshake_client_hello(record, &len, TLS_protocol_tlcp, random, nullptr, 0, suites, 1,
                                                    nullptr, 0),
              1);
    std::string text = printed(Bytes(record, record + len));
    EXPECT_TRUE(has(text, "  Record\n      ContentType: Handshake (22)\n      Version: TLCP (0x0101)\n")) << text;
    EXPECT_TRUE(has(text, "Handshake: ClientHello (1)")) << text;
    EXPECT_TRUE(has(text, "CipherSuites: 0xE013")) << text;
    EXPECT_TRUE(has(text, "AB000000")) << text;

    const uint8_t verify[TLS_VERIFY_DATA_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                                  0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(tls_record_set_handshake_finished(record, &len, verify, sizeof verify), 1);
    text = printed(Bytes(record, record + len));
    EXPECT_TRUE(has(text, "VerifyData: 12 bytes")) << text;
    // Verify data is reported only by its length, so none of its bytes may appear in hex.
    EXPECT_FALSE(has(text, "112233")) << text;

    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    text = printed(make_record(TLS_record_application_data, secret));
    EXPECT_TRUE(has(text, "Data: 6 bytes")) << text;
    // 736563 is the hex of the first three secret bytes, which must not be printed.
    EXPECT_FALSE(has(text, "736563")) << text;
    // With TLS_PRINT_PROTECTED the fragment is treated as protected and only its length is shown,
    // even for a handshake record.
    EXPECT_TRUE(has(printed(make_record(TLS_record_handshake, pattern(64)), TLS_PRINT_PROTECTED),
                    "Protected fragment: 64 bytes"));
    EXPECT_TRUE(has(printed(make_record(TLS_record_alert, {2, 40})), "Alert: level 2, handshake_failure (40)"));
    EXPECT_TRUE(has(printed(make_record(TLS_record_change_cipher_spec, {1})), "ChangeCipherSpec: 1"));
}

TEST(TlsPrint, MalformedRecordsAreShownWithinTheirBounds) {
    // Each fragment is a handshake header (a type and a 24-bit length) with too few or overrunning
    // bytes. The cases are a 2-byte header, a length of 0x010000 with only two bytes present, a
    // hello whose 4-byte body stops inside its random, and a certificate list claiming 9 bytes
    // with none. The last holds two whole messages, and the second must still be printed.
    struct Case {
        const char *name;
        Bytes fragment;
        const char *shown;
    } const cases[] = {
        {"header cut short", {TLS_handshake_server_hello, 0}, "(truncated handshake header)"},
        {"message longer than the record", {TLS_handshake_certificate, 0, 1, 0, 0, 0}, "bytes missing"},
        {"hello cut in its random", {TLS_handshake_server_hello, 0, 0, 4, 1, 1, 0, 0}, "(malformed)"},
        {"certificate list overrunning", {TLS_handshake_certificate, 0, 0, 3, 0, 0, 9}, "(malformed)"},
        {"request and done in one record",
         {TLS_handshake_certificate_request, 0, 0, 4, 1, 64, 0, 0, TLS_handshake_server_hello_done, 0, 0, 0},
         "Handshake: ServerHelloDone (14)"},
    };
    for (const Case &c : cases) {
        // Exactly as long as its header says: a read past it trips ASan.
        const std::string text = printed(make_record(TLS_record_handshake, c.fragment));
        EXPECT_TRUE(has(text, c.shown)) << c.name << "\n" << text;
    }
    // Four bytes cannot hold the 5-byte record header, so the printer refuses.
    EXPECT_EQ(printed(Bytes{22, 1, 1, 0}), "(refused)");
    // Dropping the last byte leaves the record shorter than the length in its header, which is
    // also refused.
    Bytes inconsistent = make_record(TLS_record_handshake, pattern(10));
    inconsistent.pop_back();
    EXPECT_EQ(printed(inconsistent), "(refused)");
}

}  // namespace
