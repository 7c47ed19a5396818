/*
 * Turns a parsed token state into plain lines of text: name, serial, insertion state, PIN retry
 * counters and space used, then one indented line per file and per container. Stored names pass
 * through escaped so each stays on one line. Access rights are shown as words when the value is
 * one of the listed ones.
 */
#include "token_summary.h"

#include <cstdio>
#include <sstream>

namespace softtoken {

namespace {

std::string rights(uint32_t r) {
    // Any value not listed is printed as two-digit hex, for example 0x21 as "0x21".
    switch (r) {
    case 0x00:
        return "nobody";
    case 0x01:
        return "admin";
    case 0x10:
        return "user";
    case 0x11:
        return "admin or user";
    case 0xFF:
        return "anyone";
    default: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02X", r);
        return buf;
    }
    }
}

std::string pinLine(const char *label, const PinRecord &pin) {
    std::ostringstream out;
    out << label << ": " << pin.remaining << " of " << pin.maxRetries << " tries left";
    // For example, 0 remaining of 10 with the factory PIN reads "0 of 10 tries left, locked,
    // factory PIN".
    if (pin.remaining == 0)
        out << ", locked";
    if (pin.isDefault)
        out << ", factory PIN";
    return out.str();
}

// A name as one line of text: control characters and backslashes escaped
// (\xNN, \\), so a stored name cannot forge lines or move the cursor.
std::string escaped(const std::string &name) {
    std::string out;
    // Only bytes below 0x20 and 0x7f are escaped; bytes from 0x80 up pass unchanged. For example,
    // "a\nb" becomes a\x0ab.
    for (unsigned char c : name) {
        // The backslash is doubled so a literal "\x0a" in a name cannot pass for an escaped byte.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Only the size is shown, never the certificate bytes.
std::string certificate(const std::vector<uint8_t> &cert) {
    return cert.empty() ? "none" : std::to_string(cert.size()) + " bytes";
}

}  // namespace

std::string summarizeToken(const TokenState &s, bool inserted) {
    std::ostringstream out;
    out << "name: " << escaped(s.name) << "\n";
    out << "serial number: " << escaped(s.serial) << "\n";
    out << "state: " << (inserted ? "inserted" : "removed") << "\n";
    out << "application: " << kApplicationName << "\n";
    // The admin and user records are picked by their fixed indexes in pins.
    out << pinLine("admin PIN", s.pins[kAdminPin]) << "\n";
    out << pinLine("user PIN", s.pins[kUserPin]) << "\n";
    out << "space: " << s.usedSpace() << " of " << kTotalSpace << " bytes used\n";
    out << "files: " << s.files.size() << "\n";
    for (const auto &[name, f] : s.files)
        out << "  " << escaped(name) << ": " << f.data.size() << " bytes, read " << rights(f.readRights) << ", write "
            << rights(f.writeRights) << "\n";
    out << "containers: " << s.containers.size() << "\n";
    for (const auto &[name, c] : s.containers)
        out << "  " << escaped(name) << ": signing key " << (c.signKey ? "yes" : "no") << ", encryption key "
            << (c.encKey ? "yes" : "no") << ", signing certificate " << certificate(c.signCert)
            << ", encryption certificate " << certificate(c.encCert) << "\n";
    return out.str();
}

}  // namespace softtoken
