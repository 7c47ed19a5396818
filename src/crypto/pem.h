// PEM armour (RFC 7468) around DER bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Text ends at its first NUL byte, if it has one.
// Finds the first "-----BEGIN name-----" block of text and decodes it.
// Returns 1, or -1 when there is no such block or its body is bad.
int pem_read(std::string_view text, const char *name, std::vector<uint8_t> *der);
// Finds the next block named `name` at or after *pos, decodes it and moves
// *pos past its END line. Returns 1, 0 when no further block begins
// (text between blocks is ignored), or -1 when a block is bad.
int pem_read_next(std::string_view text, const char *name, size_t *pos, std::vector<uint8_t> *der);
// Writes one block, body in 64-character lines, each line ending in '\n'.
std::string pem_write(const char *name, const uint8_t *der, size_t derlen);

// Reads what is left of a stream into *text; -1 on a read error or when the
// stream holds more than PEM_MAX_TEXT_SIZE bytes.
#define PEM_MAX_TEXT_SIZE (1024 * 1024)
int pem_read_stream(FILE *fp, std::string *text);
