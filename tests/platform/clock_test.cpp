#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/crt_time.h"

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
  const auto local = LocalTime(CurrentTime());
  ASSERT_TRUE(local);
  SystemTime now;
  now.wYear = static_cast<std::uint16_t>(local->tm_year + 1900);
  now.wMonth = static_cast<std::uint16_t>(local->tm_mon + 1);
  now.wDay = static_cast<std::uint16_t>(local->tm_mday);
  now.wHour = static_cast<std::uint16_t>(local->tm_hour);
  now.wMinute = static_cast<std::uint16_t>(local->tm_min);
  now.wSecond = static_cast<std::uint16_t>(local->tm_sec);
  EXPECT_FALSE(SetLocalTime(now));
}

TEST(ClockSetter, RecordsThatNameNoTimeAreRefusedBeforeAnyCall) {
  SystemTime impossible;
  impossible.wYear = 2005;
  impossible.wMonth = 13;
  impossible.wDay = 1;
  EXPECT_FALSE(SetLocalTime(impossible));
  impossible.wMonth = 12;
  impossible.wDay = 0;
  EXPECT_FALSE(SetLocalTime(impossible));
}

}  // namespace
}  // namespace quorix::platform
