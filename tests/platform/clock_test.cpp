#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/capabilities.h"

namespace quorix::platform {
namespace {

// Run by CTest with the right dropped and a private system bus without a
// time service; with the right held it would set the machine's clock, so it
// refuses to run.
TEST(ClockSetterWithoutTheRight, ReportsFailureWhenNoTimeServiceAnswers) {
  if (testing::MaySetClock()) {
    GTEST_SKIP() << "this process may set the clock; run it under setpriv without CAP_SYS_TIME";
  }
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "run through tools/with-private-system-bus";
  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  EXPECT_FALSE(SetSystemClock(now));
}

struct AdjtimeCase {
  const char* name;
  const char* content;  // nullptr: no file
  bool local;
};

void PrintTo(const AdjtimeCase& c, std::ostream* out) { *out << c.name; }

class AdjtimeTest : public ::testing::TestWithParam<AdjtimeCase> {};

TEST_P(AdjtimeTest, ThirdLineSaysWhetherTheHardwareClockKeepsLocalTime) {
  const std::string path = ::testing::TempDir() + "/adjtime-" + GetParam().name;
  std::remove(path.c_str());
  if (GetParam().content != nullptr) {
    std::ofstream(path) << GetParam().content;
  }
  EXPECT_EQ(HardwareClockKeepsLocalTime(path), GetParam().local);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, AdjtimeTest,
    ::testing::Values(AdjtimeCase{"Utc", "0.0 0 0.0\n0\nUTC\n", false},
                      AdjtimeCase{"Local", "0.0 0 0.0\n0\nLOCAL\n", true},
                      AdjtimeCase{"LocalWithoutFinalBreak", "0.0 0 0.0\n0\nLOCAL", true},
                      AdjtimeCase{"Missing", nullptr, false},
                      AdjtimeCase{"Short", "0.0 0 0.0\n0\n", false},
                      AdjtimeCase{"LocalOnTheWrongLine", "LOCAL\n0\nUTC\n", false}),
    [](const ::testing::TestParamInfo<AdjtimeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorix::platform
