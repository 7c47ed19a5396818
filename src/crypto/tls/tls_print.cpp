/*
 * Turns a TLCP record buffer into indented text lines. tlcp_record_print checks the header against
 * recordlen, prints the header fields, then dispatches on the content type. Handshake fragments
 * are walked message by message with WireReader, and each body goes to a per-type printer that
 * reads fields in wire order and returns false when a field runs past the body. Malformed or short
 * input is labelled in the output rather than stopping the dump. The name functions map numbers to
 * text, with "unknown" as the fallback.
 */
#include "crypto/tls/tls_print.h"

#include "crypto/tls/tls_record.h"
#include "crypto/tls/tls_wire.h"

#include <cstdarg>

using gmtls::detail::WireReader;

namespace {

// The format attribute makes the compiler check each call's arguments against its printf-style
// format, counting from the third parameter.
void line(FILE *fp, int indent, const char *format, ...) __attribute__((format(printf, 3, 4)));

void line(FILE *fp, int indent, const char *format, ...) {
    // "%*s" with an empty string prints exactly indent blanks before the text; every call ends
    // with a newline.
    std::fprintf(fp, "%*s", indent, "");
    va_list args;
    va_start(args, format);
    std::vfprintf(fp, format, args);
    va_end(args);
    std::fputc('\n', fp);
}

// Prints "label (len):" and then the bytes in uppercase hex, starting a new row indented four more
// every 32 bytes: 40 bytes give a row of 32 and a row of 8. With len 0 only the heading is
// printed.
void hex_field(FILE *fp, int indent, const char *label, const uint8_t *data, size_t len) {
    std::fprintf(fp, "%*s%s (%zu):", indent, "", label, len);
    for (size_t i = 0; i < len; ++i) {
        if (i % 32 == 0)
            std::fprintf(fp, "\n%*s", indent + 4, "");
        std::fprintf(fp, "%02X", data[i]);
    }
    std::fputc('\n', fp);
}

// Takes size_t so a value read by WireReader::u16 passes straight in; int callers cast.
const char *protocol_name(size_t protocol) {
    switch (protocol) {
    case TLS_protocol_tlcp:
        return "TLCP";
    case TLS_protocol_ssl3:
        return "SSL 3.0";
    case TLS_protocol_tls1:
        return "TLS 1.0";
    case TLS_protocol_tls11:
        return "TLS 1.1";
    case TLS_protocol_tls12:
        return "TLS 1.2";
    case TLS_protocol_tls13:
        return "TLS 1.3";
    default:
        return "unknown";
    }
}

// The fields of a hello after the version and random.
bool print_hello(FILE *fp, int indent, WireReader *r, bool client) {
    // Both hello kinds start with version, random and a session ID with a 1-byte length; any short
    // read marks the whole hello as malformed.
    size_t version = 0;
    const uint8_t *random = nullptr;
    const uint8_t *sid = nullptr;
    size_t sid_len = 0;
    if (!r->u16(&version) || !r->bytes(TLS_RANDOM_SIZE, &random) || !r->vec(1, &sid, &sid_len))
        return false;
    line(fp, indent, "Version: %s (0x%04zX)", protocol_name(version), version);
    hex_field(fp, indent, "Random", random, TLS_RANDOM_SIZE);
    hex_field(fp, indent, "SessionID", sid, sid_len);
    if (client) {
        const uint8_t *suites = nullptr;
        size_t suites_len = 0;
        const uint8_t *compressions = nullptr;
        size_t compressions_len = 0;
        if (!r->vec(2, &suites, &suites_len) || !r->vec(1, &compressions, &compressions_len))
            return false;
        std::fprintf(fp, "%*sCipherSuites:", indent, "");
        // Suites are printed as 2-byte pairs; the i + 1 < suites_len test drops a trailing odd
        // byte instead of reading past the vector.
        for (size_t i = 0; i + 1 < suites_len; i += 2)
            std::fprintf(fp, " 0x%02X%02X", suites[i], suites[i + 1]);
        std::fputc('\n', fp);
        // Only the number of compression methods is shown, not their values.
        line(fp, indent, "CompressionMethods: %zu", compressions_len);
    } else {
        size_t suite = 0;
        size_t compression = 0;
        if (!r->u16(&suite) || !r->u8(&compression))
            return false;
        line(fp, indent, "CipherSuite: 0x%04zX", suite);
        line(fp, indent, "CompressionMethod: %zu", compression);
    }
    // Extensions are optional: they are read only when bytes remain after the fixed fields, and
    // only their total length is printed.
    if (r->left() > 0) {
        const uint8_t *exts = nullptr;
        size_t exts_len = 0;
        if (!r->vec(2, &exts, &exts_len))
            return false;
        line(fp, indent, "Extensions: %zu bytes", exts_len);
    }
    return true;
}

bool print_certificates(FILE *fp, int indent, WireReader *r) {
    const uint8_t *list = nullptr;
    size_t list_len = 0;
    if (!r->vec(3, &list, &list_len))
        return false;
    // The list gets its own reader, so a certificate length that overruns the list fails even when
    // more bytes follow it in the body.
    WireReader certs(list, list_len);
    size_t n = 0;
    while (certs.left() > 0) {
        const uint8_t *cert = nullptr;
        size_t cert_len = 0;
        if (!certs.vec(3, &cert, &cert_len))
            return false;
        // Certificates are numbered from 0 and shown by size only; an empty list prints just the
        // count 0.
        line(fp, indent, "Certificate %zu: %zu bytes", n++, cert_len);
    }
    line(fp, indent, "Certificates: %zu", n);
    return true;
}

bool print_certificate_request(FILE *fp, int indent, WireReader *r) {
    const uint8_t *types = nullptr;
    size_t types_len = 0;
    const uint8_t *names = nullptr;
    size_t names_len = 0;
    // Types carry a 1-byte length and authorities a 2-byte length; the authorities are shown only
    // as a byte count.
    if (!r->vec(1, &types, &types_len) || !r->vec(2, &names, &names_len))
        return false;
    std::fprintf(fp, "%*sCertificateTypes:", indent, "");
    for (size_t i = 0; i < types_len; ++i)
        std::fprintf(fp, " %u", types[i]);
    std::fputc('\n', fp);
    line(fp, indent, "CertificateAuthorities: %zu bytes", names_len);
    return true;
}

// One vector with a 2-byte length (ServerKeyExchange, ClientKeyExchange,
// CertificateVerify).
bool print_vec16(FILE *fp, int indent, WireReader *r, const char *label, bool show) {
    const uint8_t *v = nullptr;
    size_t len = 0;
    if (!r->vec(2, &v, &len))
        return false;
    // show chooses a full hex dump over a one-line length.
    if (show)
        hex_field(fp, indent, label, v, len);
    else
        line(fp, indent, "%s: %zu bytes", label, len);
    return true;
}

bool print_body(FILE *fp, int indent, int type, WireReader *r) {
    switch (type) {
    case TLS_handshake_client_hello:
        return print_hello(fp, indent, r, true);
    case TLS_handshake_server_hello:
        return print_hello(fp, indent, r, false);
    case TLS_handshake_certificate:
        return print_certificates(fp, indent, r);
    case TLS_handshake_server_key_exchange:
        return print_vec16(fp, indent, r, "Signature", true);
    case TLS_handshake_certificate_request:
        return print_certificate_request(fp, indent, r);
    case TLS_handshake_client_key_exchange:
        return print_vec16(fp, indent, r, "EncryptedPreMasterSecret", true);
    case TLS_handshake_certificate_verify:
        return print_vec16(fp, indent, r, "Signature", true);
    case TLS_handshake_finished:
        // Finished shows only the count of bytes left, whatever they hold.
        line(fp, indent, "VerifyData: %zu bytes", r->left());
        return true;
    default:
        // Types with no printer here, such as ServerHelloDone, show their byte count.
        line(fp, indent, "Body: %zu bytes", r->left());
        return true;
    }
}

void print_handshake(FILE *fp, int indent, const uint8_t *fragment, size_t len) {
    WireReader messages(fragment, len);
    // One fragment can carry several handshake messages; each pass consumes one 4-byte header and
    // at most its declared body.
    while (messages.left() > 0) {
        size_t type = 0;
        size_t declared = 0;
        if (!messages.u8(&type) || !messages.u24(&declared)) {
            line(fp, indent, "(truncated handshake header)");
            return;
        }
        line(fp, indent, "Handshake: %s (%zu)", tls_handshake_type_name(static_cast<int>(type)), type);
        line(fp, indent + 4, "Length: %zu", declared);
        // A declared length beyond what is left is clamped: declared 100 with 60 bytes left gives
        // take 60 and a note that 40 bytes are missing; the reader is then empty and the loop
        // ends.
        const size_t take = declared < messages.left() ? declared : messages.left();
        const uint8_t *body = nullptr;
        // take never exceeds left(), so this read cannot fail.
        messages.bytes(take, &body);
        WireReader r(body, take);
        // A false from the body printer is reported, and the walk still moves on to the next
        // message header.
        if (!print_body(fp, indent + 4, static_cast<int>(type), &r))
            line(fp, indent + 4, "(malformed)");
        if (take < declared)
            line(fp, indent + 4, "(%zu bytes missing)", declared - take);
    }
}

}  // namespace

// Values outside the listed constants give "unknown" rather than a failure, so the printers can
// pass any header byte.
const char *tls_record_type_name(int type) {
    switch (type) {
    case TLS_record_change_cipher_spec:
        return "ChangeCipherSpec";
    case TLS_record_alert:
        return "Alert";
    case TLS_record_handshake:
        return "Handshake";
    case TLS_record_application_data:
        return "ApplicationData";
    default:
        return "unknown";
    }
}

const char *tls_handshake_type_name(int type) {
    switch (type) {
    case TLS_handshake_client_hello:
        return "ClientHello";
    case TLS_handshake_server_hello:
        return "ServerHello";
    case TLS_handshake_certificate:
        return "Certificate";
    case TLS_handshake_server_key_exchange:
        return "ServerKeyExchange";
    case TLS_handshake_certificate_request:
        return "CertificateRequest";
    case TLS_handshake_server_hello_done:
        return "ServerHelloDone";
    case TLS_handshake_certificate_verify:
        return "CertificateVerify";
    case TLS_handshake_client_key_exchange:
        return "ClientKeyExchange";
    case TLS_handshake_finished:
        return "Finished";
    default:
        return "unknown";
    }
}

const char *tls_alert_description_text(int description) {
    switch (description) {
    case TLS_alert_close_notify:
        return "close_notify";
    case TLS_alert_unexpected_message:
        return "unexpected_message";
    case TLS_alert_bad_record_mac:
        return "bad_record_mac";
    case TLS_alert_handshake_failure:
        return "handshake_failure";
    case TLS_alert_bad_certificate:
        return "bad_certificate";
    case TLS_alert_unsupported_certificate:
        return "unsupported_certificate";
    case TLS_alert_certificate_unknown:
        return "certificate_unknown";
    case TLS_alert_unknown_ca:
        return "unknown_ca";
    case TLS_alert_decode_error:
        return "decode_error";
    case TLS_alert_decrypt_error:
        return "decrypt_error";
    case TLS_alert_protocol_version:
        return "protocol_version";
    case TLS_alert_internal_error:
        return "internal_error";
    case TLS_alert_user_canceled:
        return "user_canceled";
    default:
        return "unknown";
    }
}

int tlcp_record_print(FILE *fp, const uint8_t *record, size_t recordlen, int format, int indent) {
    // recordlen must match the header's length, so every fragment byte read below lies inside the
    // caller's buffer; nothing is printed on failure.
    if (fp == nullptr || record == nullptr || recordlen < TLS_RECORD_HEADER_SIZE ||
        recordlen != tls_record_length(record) || indent < 0)
        return -1;
    const int type = tls_record_type(record);
    const int protocol = tls_record_protocol(record);
    const uint8_t *fragment = tls_record_data(record);
    const size_t len = tls_record_data_length(record);
    line(fp, indent, "Record");
    indent += 4;
    line(fp, indent, "ContentType: %s (%d)", tls_record_type_name(type), type);
    line(fp, indent, "Version: %s (0x%04X)", protocol_name(static_cast<size_t>(protocol)), protocol);
    line(fp, indent, "Length: %zu", len);
    // A protected fragment is never parsed, because its bytes are not plaintext; only its length
    // is shown.
    if ((format & TLS_PRINT_PROTECTED) != 0) {
        line(fp, indent, "Protected fragment: %zu bytes", len);
        return 1;
    }
    switch (type) {
    case TLS_record_handshake:
        print_handshake(fp, indent, fragment, len);
        break;
    case TLS_record_change_cipher_spec:
        // The length test comes first, so fragment[0] is read only when a byte exists.
        line(fp, indent, "ChangeCipherSpec: %s", len == 1 && fragment[0] == 1 ? "1" : "(malformed)");
        break;
    case TLS_record_alert:
        // An alert must be exactly two bytes: the level printed as a number and the description by
        // name and number.
        if (len == 2)
            line(fp, indent, "Alert: level %u, %s (%u)", fragment[0], tls_alert_description_text(fragment[1]),
                 fragment[1]);
        else
            line(fp, indent, "Alert: (malformed)");
        break;
    default:
        line(fp, indent, "Data: %zu bytes", len);
        break;
    }
    return 1;
}
