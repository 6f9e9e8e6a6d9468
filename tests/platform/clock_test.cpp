#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/capabilities.h"
#include "tests/support/scoped_time_zone.h"

namespace quorix::platform {
namespace {

// Run by CTest with the right dropped and a private system bus without a
// time service; with the right held it would set the machine's clock, so it
// refuses to run.
TEST(ClockSetterWithoutTheRight, AsksTheTimeServiceAndSaysWhenThereIsNone) {
  ASSERT_FALSE(testing::MaySetClock())
      << "this process may set the clock; run it under setpriv without CAP_SYS_TIME";
  const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "run through tools/with-private-system-bus";
  // A bus other than a private one could reach a real time service.
  ASSERT_EQ(std::string(bus).find("/run/dbus"), std::string::npos) << bus;
  EXPECT_EQ(StepSystemClock(std::chrono::milliseconds(1)), ClockStep::kNoTimeService);
}

struct StepCase {
  const char* name;
  std::chrono::nanoseconds offset;
  long long seconds;
  long long nanoseconds;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class StepRequestTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepRequestTest, AddsTheOffsetInOneStepWithNanosecondsNormalised) {
  const timex request = StepRequest(GetParam().offset);
  EXPECT_EQ(request.modes, static_cast<unsigned>(ADJ_SETOFFSET | ADJ_NANO));
  EXPECT_EQ(request.time.tv_sec, GetParam().seconds);
  EXPECT_EQ(request.time.tv_usec, GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, StepRequestTest,
    ::testing::Values(StepCase{"Zero", std::chrono::nanoseconds(0), 0, 0},
                      StepCase{"AnHourAndAHalfSecond", std::chrono::milliseconds(3600500), 3600, 500000000},
                      StepCase{"OneNanosecond", std::chrono::nanoseconds(1), 0, 1},
                      StepCase{"MinusThreeTenths", std::chrono::milliseconds(-300), -1, 700000000},
                      StepCase{"MinusTwoSeconds", std::chrono::seconds(-2), -2, 0},
                      StepCase{"MinusOneNanosecond", std::chrono::nanoseconds(-1), -1, 999999999}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

struct RtcCase {
  const char* name;
  std::time_t seconds;
  const char* zone;
  bool local;
  int year, month, day, hour, minute, second;  // rtc_time's fields: years since 1900, month 0-11
};

void PrintTo(const RtcCase& c, std::ostream* out) { *out << c.name; }

class HardwareClockTimeTest : public ::testing::TestWithParam<RtcCase> {};

TEST_P(HardwareClockTimeTest, IsTheSecondInUtcOrLocalTime) {
  const RtcCase& c = GetParam();
  testing::ScopedTimeZone zone(c.zone);
  const auto time = HardwareClockTime(c.seconds, c.local);
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->tm_year, c.year);
  EXPECT_EQ(time->tm_mon, c.month);
  EXPECT_EQ(time->tm_mday, c.day);
  EXPECT_EQ(time->tm_hour, c.hour);
  EXPECT_EQ(time->tm_min, c.minute);
  EXPECT_EQ(time->tm_sec, c.second);
  EXPECT_EQ(time->tm_isdst, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, HardwareClockTimeTest,
    ::testing::Values(
        // 2025-12-31 23:59:59 UTC: still the old year in UTC, the new one in Tokyo.
        RtcCase{"UtcLastSecondOfTheYear", 1767225599, "JST-9", false, 125, 11, 31, 23, 59, 59},
        RtcCase{"LocalNewYearInTokyo", 1767225599, "JST-9", true, 126, 0, 1, 8, 59, 59},
        // 2024-02-29 23:59:59 UTC, a leap day; an hour later in Berlin it is March.
        RtcCase{"UtcLeapDay", 1709251199, "Europe/Berlin", false, 124, 1, 29, 23, 59, 59},
        RtcCase{"LocalMarchInBerlin", 1709251199, "Europe/Berlin", true, 124, 2, 1, 0, 59, 59},
        // 2040-06-01 12:00:00 UTC, past the 32-bit wrap.
        RtcCase{"UtcAfter2038", 2222164800, "UTC0", false, 140, 5, 1, 12, 0, 0}),
    [](const ::testing::TestParamInfo<RtcCase>& info) { return info.param.name; });

TEST(SetHardwareClockTest, ADeviceThatIsMissingOrRefusesLeavesItUnset) {
  const std::string notAnRtc = ::testing::TempDir() + "/not-an-rtc";
  std::ofstream(notAnRtc) << "";
  EXPECT_FALSE(SetHardwareClock("/nonexistent/adjtime", {"/nonexistent/rtc"}));
  EXPECT_FALSE(SetHardwareClock("/nonexistent/adjtime", {"/nonexistent/rtc", notAnRtc}));
  std::remove(notAnRtc.c_str());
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
