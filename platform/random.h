#pragma once
// Unpredictable numbers from the system's random source.

#include <cstdint>

namespace quorix::platform {

std::uint64_t RandomUint64();

}  // namespace quorix::platform
