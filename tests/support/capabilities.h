#pragma once

#include <fstream>
#include <string>

namespace quorix::testing {

// Whether this process may set the clock (CAP_SYS_TIME, bit 25). Tests that
// run the real clock setter refuse to run while it may.
inline bool MaySetClock() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
      return (effective >> 25) & 1u;
    }
  }
  return true;
}

}  // namespace quorix::testing
