#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace quorix::platform {
namespace {

// Whether this process may set the clock (CAP_SYS_TIME, bit 25).
bool MaySetClock() {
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

// Run by CTest with the right dropped; with the right held it would set
// the machine's clock, so it refuses to run.
TEST(ClockSetterWithoutTheRight, ReportsFailure) {
  if (MaySetClock()) {
    GTEST_SKIP() << "this process may set the clock; run it under setpriv without CAP_SYS_TIME";
  }
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  EXPECT_FALSE(SetSystemClock(now));
}

}  // namespace
}  // namespace quorix::platform
