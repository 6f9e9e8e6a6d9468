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

}  // namespace quorix::platform
