// Random bytes from the system's cryptographic generator.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 on success, -1 on failure.
int rand_bytes(uint8_t *buf, size_t len);
