// PEM armour (RFC 7468) around DER bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Finds the first "-----BEGIN name-----" block of text and decodes it.
// Returns 1, or -1 when there is no such block or its body is bad.
int pem_read(std::string_view text, const char *name, std::vector<uint8_t> *der);
// Writes one block, body in 64-character lines, each line ending in '\n'.
std::string pem_write(const char *name, const uint8_t *der, size_t derlen);
