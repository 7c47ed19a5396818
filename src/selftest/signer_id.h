// The default signer ID of GM/T 0009: 16 ASCII characters, used without a
// terminator.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kSignerId[] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
inline constexpr std::size_t kSignerIdLength = sizeof(kSignerId);
