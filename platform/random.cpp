#include "random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace quorix::platform {

std::uint64_t RandomUint64() {
  std::uint64_t value = 0;
  for (;;) {
    const ssize_t got = ::getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) {
      return value;
    }
    if (got < 0 && errno != EINTR) {
      break;
    }
  }
  // A kernel without getrandom: the C++ library reads the same pool.
  std::random_device device;
  return (std::uint64_t{device()} << 32) | device();
}

std::optional<std::vector<std::uint8_t>> RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace quorix::platform
