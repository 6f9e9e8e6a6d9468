#pragma once
// Unpredictable numbers from the system's random source.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorix::platform {

std::uint64_t RandomUint64();

// Unpredictable bytes for keys' companions (nonces, identifiers), from the
// kernel's generator; none when it fails.
std::optional<std::vector<std::uint8_t>> RandomBytes(std::size_t count);

}  // namespace quorix::platform
