// Writes the generated seeds of the fuzz corpus:
//   fuzz_seed_writer CORPUS_DIR CERT_PEM...
// Each seed is made with this project's own writers (the certificates come
// from the openssl command, see corpus/README.md). A seed starts with the
// choice bytes its target reads first.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "blob_convert.h"
#include "control.h"
#include "crypto/base64.h"
#include "crypto/pem.h"
#include "crypto/sm2.h"
#include "crypto/sm2_key_info.h"
#include "crypto/sm3.h"
#include "crypto/tls/tls_handshake.h"
#include "crypto/tls/tls_record.h"
#include "pbes2_envelope.h"
#include "token_state.h"
#include "token_store.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main from the first argument before any generator runs. Every path that write()
// builds starts from it, so the generator calls must come after that assignment.
std::string corpus;

// Makes the target's directory, ignoring the mkdir result so an existing directory is fine, then
// writes the prefix and the body into one file, which the stream opens truncated. The prefix holds
// the choice bytes the target reads first, and is empty for targets that take the whole input.
void write(const std::string &target, const std::string &name, const Bytes &prefix, const Bytes &body) {
    const std::string dir = corpus + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char *>(body.data()), static_cast<std::streamsize>(body.size()));
}

// Copies the characters byte for byte, with no terminator added.
void write(const std::string &target, const std::string &name, const Bytes &prefix, const std::string &text) {
    write(target, name, prefix, Bytes(text.begin(), text.end()));
}

// Deterministic filler where byte i is seed + 7*i mod 256; for example, pattern(3, 1) gives 01 08
// 0F. Different seeds keep neighbouring fields distinguishable in a seed.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

// Reads the whole file in binary mode; a path that cannot be opened yields an empty string rather
// than an error.
std::string readFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The choice byte pairs with whether the serialized bytes end in their SM3 digest: {1} goes with
// bytes as serializeTokenState wrote them, {0} with the digest cut off.
void tokenStates() {
    softtoken::TokenState state;
    softtoken::makeNewTokenState("ES3000GM VCR 1", "53535353", "86868686", 10, &state);
    Bytes bytes = softtoken::serializeTokenState(state);
    write("fuzz_token_state", "new-token", {1}, bytes);
    state.files["userPIN"] = {0x10, 0x01, pattern(8, 1)};
    state.files["caCertificate.crt"] = {0xFF, 0x01, pattern(40, 2)};
    softtoken::ContainerRecord c;
    SM2_KEY key;
    // A freshly generated key, so this seed's bytes differ from one run of the writer to the next.
    sm2_key_generate(&key);
    c.signKey = softtoken::keyPairRecordOf(key);
    c.signCert = pattern(30, 3);
    state.containers["qiv"] = c;
    // An empty container record beside a filled one, so both shapes appear in the same state.
    state.containers["root"] = {};
    state.pins[0].remaining = 7;
    bytes = softtoken::serializeTokenState(state);
    write("fuzz_token_state", "files-and-containers", {1}, bytes);
    bytes.resize(bytes.size() - SM3_DIGEST_SIZE);  // the target appends the digest
    write("fuzz_token_state", "files-and-containers-undigested", {0}, bytes);
}

// Written through formatControl, so the seed is already the canonical text that fuzz_control's
// round trip expects. It has no prefix because that target reads the whole input as text.
void controlFiles() {
    softtoken::ControlSettings s;
    s.sm1 = softtoken::Sm1Mode::sm4;
    s.random = {{0xAB, 0xCD}, 3};
    s.faults["SKF_GenRandom"] = {0x0A000001, 2, false, 0};
    s.faults["SKF_ReadFile"] = {0, 1, true, 4};
    write("fuzz_control", "settings", {}, softtoken::formatControl(s));
}

// Three shapes of Base64 text: one unbroken line, PEM-wrapped lines, and CRLF line ends with '='
// padding. Each carries its own choice byte for fuzz_base64.
void base64Texts() {
    const Bytes data = pattern(100, 9);
    std::string text = base64_encode(data.data(), data.size());
    write("fuzz_base64", "one-line", {3}, text);
    std::string lines = pem_write("X", data.data(), data.size());
    write("fuzz_base64", "pem-block", {5}, lines);
    write("fuzz_base64", "padding-crlf", {7}, std::string("QUJD\r\nREVGRw==\r\n"));
}

// Each certificate follows a non-PEM line, so readers must skip text between blocks. In fuzz_pem
// the choice byte indexes kNames modulo its size, so {0} selects "CERTIFICATE" and {1} selects
// "PUBLIC KEY".
void pemTexts(const std::vector<std::string> &certs) {
    std::string both;
    for (const auto &c : certs)
        both += "comment line\n" + c;
    write("fuzz_pem", "two-certificates", {0}, both);
    SM2_KEY key;
    sm2_key_generate(&key);
    std::string pub;
    sm2_public_key_info_to_pem(&key, &pub);
    write("fuzz_pem", "public-key", {1}, pub);
    write("fuzz_pem2der", "certificate", {}, certs.front());
    std::string crlf;
    // Puts a '\r' before every '\n', turning each line end into CRLF.
    for (char ch : certs.front()) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    write("fuzz_pem2der", "certificate-crlf", {}, crlf);
    write("fuzz_x509_certs", "two-certificates", {}, both);
    write("fuzz_x509_certs", "one-certificate", {}, certs.front());
}

// In fuzz_sm2_der only the low bit of the choice byte counts: {0} reads a signature and {1} a
// ciphertext.
void sm2Forms() {
    SM2_KEY key;
    sm2_key_generate(&key);
    const Bytes digest = pattern(32, 4);
    Bytes der;
    sm2_sign(&key, digest.data(), &der);
    write("fuzz_sm2_der", "signature", {0}, der);
    // The fields are big-endian, so r is 1 and DER must shrink it to a one-byte INTEGER. s has its
    // top bit set and needs a leading zero byte to stay positive.
    SM2_SIGNATURE small{};
    small.r[31] = 1;
    small.s[0] = 0x80;
    sm2_signature_to_der(&small, &der);
    write("fuzz_sm2_der", "signature-small-r", {0}, der);
    sm2_encrypt(&key, pattern(48, 5), &der);
    write("fuzz_sm2_der", "ciphertext", {1}, der);

    Bytes plain;
    sm2_private_key_info_to_der(&key, &plain);
    write("fuzz_sm2_key_info", "private-key-info", {2}, plain);
    // The helper's envelope sits beside the one the library's own encrypt writes. The latter's
    // file name records 65536 iterations, which makes that seed slow to run.
    const Bytes envelope = fuzzsupport::pbes2Envelope(plain, "fuzz", 1);
    write("fuzz_sm2_key_info", "envelope", {0}, envelope);
    write("fuzz_sm2_key_info", "envelope-pem", {1},
          pem_write("ENCRYPTED PRIVATE KEY", envelope.data(), envelope.size()));
    Bytes slow;
    sm2_private_key_info_encrypt_to_der(&key, "fuzz", &slow);
    write("fuzz_sm2_key_info", "envelope-65536-iterations", {0}, slow);
}

// D-Bus marshalling of the forms' bodies (little-endian; a struct starts
// on 8 bytes, a u32 and an array length on 4).
class Body {
public:
    // Only pads to an 8-byte boundary; a struct has no header bytes of its own.
    Body &structStart() { return align(8); }
    // Aligns to 4, then writes the value little-endian; for example, u32(256) gives 00 01 00 00.
    Body &u32(uint32_t v) {
        align(4);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Writes a u32 length and then the raw bytes, with no padding after them. The next item does
    // its own alignment.
    Body &ay(const Bytes &v) {
        u32(static_cast<uint32_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Bytes b;

private:
    // Pads with zero bytes counted from the start of b, so the offsets hold only if the body
    // begins on an 8-byte boundary of the message.
    Body &align(size_t n) {
        while (b.size() % n != 0)
            b.push_back(0);
        return *this;
    }
};

// Each seed has two prefix bytes, the first choosing the form from 0 to 5. In public-key, the
// first array's length is at bytes 4–7, its data at 8–71, and the second length at 72, which needs
// no padding.
void busForms() {
    Body pub;
    pub.structStart().u32(256).ay(pattern(64, 1)).ay(pattern(64, 2));
    write("fuzz_bus_forms", "public-key", {0, 0}, pub.b);
    Body priv;
    priv.structStart().u32(256).ay(pattern(64, 3));
    write("fuzz_bus_forms", "private-key", {1, 0}, priv.b);
    Body cipher;
    cipher.structStart().ay(pattern(64, 4)).ay(pattern(64, 5)).ay(pattern(32, 6)).u32(16).ay(pattern(16, 7));
    write("fuzz_bus_forms", "cipher", {2, 0}, cipher.b);
    Body sig;
    sig.structStart().ay(pattern(64, 8)).ay(pattern(32, 9));
    write("fuzz_bus_forms", "signature", {3, 0}, sig.b);
    // Three structs follow one another. The second ends at byte 188, so the third starts at 192
    // after four zero bytes. The last array is empty and is encoded as a bare zero length.
    Body env;
    env.structStart().u32(1).u32(0x401).u32(256).ay(pattern(32, 10));
    env.structStart().u32(256).ay(pattern(64, 11)).ay(pattern(64, 12));
    env.structStart().ay(pattern(64, 13)).ay(pattern(64, 14)).ay(pattern(32, 15)).u32(0).ay({});
    write("fuzz_bus_forms", "envelope", {4, 0}, env.b);
    Body param;
    param.structStart().ay(pattern(16, 16)).u32(16).u32(1).u32(0);
    write("fuzz_bus_forms", "block-cipher-param", {5, 0}, param.b);
}

void tlsRecords(const std::vector<std::string> &certPems) {
    // A fixed 8192-byte buffer that x509_certs_from_pem fills as far as certslen; its return value
    // is not checked.
    Bytes certs(8192);
    size_t certslen = 0;
    std::string all;
    for (const auto &c : certPems)
        all += c;
    x509_certs_from_pem(certs.data(), &certslen, certs.size(), all);

    Bytes stream;
    // One buffer is reused for every record. Each setter rewrites it and sets len, and add()
    // appends only the first len bytes to the stream.
    Bytes record(TLS_MAX_RECORD_SIZE);
    tls_record_set_protocol(record.data(), TLS_protocol_tlcp);
    size_t len = 0;
    auto add = [&] { stream.insert(stream.end(), record.begin(), record.begin() + static_cast<long>(len)); };
    const Bytes random = pattern(32, 20);
    const Bytes sid = pattern(32, 21);
    const int suites[] = {TLS_cipher_ecc_sm4_cbc_sm3, 0x00FF};
    const uint8_t exts[] = {0x00, 0x0D, 0x00, 0x02, 0x07, 0x07};
    tls_record_set_handshake_client_hello(record.data(), &len, TLS_protocol_tlcp, random.data(), nullptr, 0, suites, 2,
                                          exts, sizeof exts);
    add();
    tls_record_set_handshake_server_hello(record.data(), &len, TLS_protocol_tlcp, random.data(), sid.data(), 32,
                                          TLS_cipher_ecc_sm4_cbc_sm3, nullptr, 0);
    add();
    tls_record_set_handshake_certificate(record.data(), &len, certs.data(), certslen);
    add();
    const Bytes sig = pattern(71, 22);
    tlcp_record_set_handshake_server_key_exchange_pke(record.data(), &len, sig.data(), sig.size());
    add();
    // The same bytes are written under both choice values, so the target reads the flight each way
    // it offers.
    write("fuzz_tls_record", "server-flight", {0}, stream);
    write("fuzz_tls_record", "server-flight-joined", {1}, stream);

    // CertificateRequest and ServerHelloDone in one record.
    stream.clear();
    const uint8_t types[] = {TLS_cert_type_ecdsa_sign, TLS_cert_type_rsa_sign};
    const uint8_t names[] = {0x00, 0x03, 0x30, 0x01, 0x00};
    // A ServerHelloDone message by hand: the type byte followed by a three-byte zero body length.
    const uint8_t done[] = {TLS_handshake_server_hello_done, 0, 0, 0};
    tls_record_set_handshake_certificate_request(record.data(), &len, types, sizeof types, names, sizeof names);
    Bytes joined(record.begin(), record.begin() + static_cast<long>(len));
    joined.insert(joined.end(), done, done + sizeof done);
    // Bytes 3 and 4 of the record header hold the fragment length big-endian. It must be rewritten
    // after appending, or the record would end before the appended message; for example, a length
    // of 300 gives 01 2C.
    const size_t fraglen = joined.size() - TLS_RECORD_HEADER_SIZE;
    joined[3] = static_cast<uint8_t>(fraglen >> 8);
    joined[4] = static_cast<uint8_t>(fraglen);
    stream.insert(stream.end(), joined.begin(), joined.end());
    tls_record_set_handshake_server_hello_done(record.data(), &len);
    add();
    const Bytes pms = pattern(150, 23);
    tls_record_set_handshake_client_key_exchange_pke(record.data(), &len, pms.data(), pms.size());
    add();
    // A two-byte length, 0x0046 or 70, ahead of the 70 bytes it counts.
    Bytes verify = {0x00, 0x46};
    const Bytes der = pattern(70, 24);
    verify.insert(verify.end(), der.begin(), der.end());
    tls_record_set_handshake_certificate_verify(record.data(), &len, verify.data(), verify.size());
    add();
    tls_record_set_change_cipher_spec(record.data(), &len);
    add();
    const Bytes finished = pattern(12, 25);
    tls_record_set_handshake_finished(record.data(), &len, finished.data(), finished.size());
    add();
    tls_record_set_alert(record.data(), &len, TLS_alert_level_fatal, TLS_alert_handshake_failure);
    add();
    write("fuzz_tls_record", "client-flight", {0}, stream);

    // One ServerKeyExchange spread over two records.
    tlcp_record_set_handshake_server_key_exchange_pke(record.data(), &len, sig.data(), sig.size());
    Bytes whole(record.begin(), record.begin() + static_cast<long>(len));
    // The first record keeps the header and the first 20 fragment bytes, with its length set to
    // 20. The second record's header is built by hand with a zero high length byte, which holds
    // only while restLen is below 256.
    const size_t cut = 20;
    Bytes split(whole.begin(), whole.begin() + TLS_RECORD_HEADER_SIZE + cut);
    split[3] = 0;
    split[4] = static_cast<uint8_t>(cut);
    const size_t restLen = whole.size() - TLS_RECORD_HEADER_SIZE - cut;
    split.insert(split.end(), {TLS_record_handshake, 0x01, 0x01, 0x00, static_cast<uint8_t>(restLen)});
    split.insert(split.end(), whole.begin() + TLS_RECORD_HEADER_SIZE + cut, whole.end());
    write("fuzz_tls_record", "split-handshake", {1}, split);
}

}  // namespace

// Exits with 2 unless there is a corpus directory and at least one certificate; that guarantees
// certs.front() in pemTexts.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR CERT_PEM...\n", argv[0]);
        return 2;
    }
    corpus = argv[1];
    std::vector<std::string> certs;
    for (int i = 2; i < argc; ++i)
        certs.push_back(readFile(argv[i]));
    tokenStates();
    controlFiles();
    base64Texts();
    pemTexts(certs);
    sm2Forms();
    busForms();
    tlsRecords(certs);
    return 0;
}
