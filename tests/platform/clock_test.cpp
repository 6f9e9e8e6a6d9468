#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/capabilities.h"
#include "tests/support/scoped_time_zone.h"

namespace quorix::platform {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

nanoseconds Reading(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

// A question left open across a sleep counts the whole time: the boot
// clock, not the monotonic one. CTest runs this once more in a time
// namespace whose boot clock is a day ahead of its monotonic one
// (QUORIX_BOOT_CLOCK_AHEAD), where a machine that never slept tells the two
// apart.
TEST(BootClockTest, CountsAsTheKernelsBootTimeDoes) {
  const nanoseconds before = Reading(CLOCK_BOOTTIME);
  const nanoseconds now = BootClock::now().time_since_epoch();
  const nanoseconds after = Reading(CLOCK_BOOTTIME);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  if (const char* ahead = std::getenv("QUORIX_BOOT_CLOCK_AHEAD")) {
    EXPECT_GE(now - Reading(CLOCK_MONOTONIC), seconds(std::atoll(ahead)) - seconds(1));
  }
}

// A kernel that refuses the boot clock still counts elapsed time.
TEST(BootClockTest, FallsBackToTheMonotonicClockWhereTheBootClockIsRefused) {
  const auto bootRefused = +[](clockid_t clock, timespec* now) {
    if (clock != CLOCK_MONOTONIC) {
      return -1;
    }
    *now = {1234, 5};
    return 0;
  };
  EXPECT_EQ(ReadBootClock(bootRefused).time_since_epoch(), seconds(1234) + nanoseconds(5));
  const auto bootGiven = +[](clockid_t clock, timespec* now) {
    *now = {clock == CLOCK_BOOTTIME ? 90'000 : 1234, 0};
    return 0;
  };
  EXPECT_EQ(ReadBootClock(bootGiven).time_since_epoch(), seconds(90'000));
}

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

TEST(WriteRtcDeviceTest, ADeviceThatIsMissingOrRefusesLeavesItUnset) {
  const std::string notAnRtc = ::testing::TempDir() + "/not-an-rtc";
  std::ofstream(notAnRtc) << "";
  const rtc_time time{};
  EXPECT_FALSE(WriteRtcDevice(time, {"/nonexistent/rtc"}));
  EXPECT_FALSE(WriteRtcDevice(time, {"/nonexistent/rtc", notAnRtc}));
  std::remove(notAnRtc.c_str());
}

// The whole step on stand-in devices: a kernel clock that the step moves,
// and a record of every sleep and every write to the hardware clock.
class StepSequenceTest : public ::testing::Test {
 protected:
  StepSequenceTest() {
    devices_.addOffset = [this](ClockOffset offset) {
      calls_.push_back("add");
      if (addAnswer_ == KernelStep::kStepped) {
        clock_ += offset;
      }
      return addAnswer_;
    };
    devices_.readAndWrite = [this](ClockOffset offset) {
      calls_.push_back("read and write");
      if (readAndWriteAnswer_ == KernelStep::kStepped) {
        clock_ += offset;
      }
      return readAndWriteAnswer_;
    };
    devices_.readClock = [this] { return clock_; };
    devices_.sleepUntil = [this](ClockReading until) {
      calls_.push_back("sleep");
      sleptUntil_.push_back(until);
      clock_ = until;
    };
    devices_.writeHardwareClock = [this](const rtc_time& time) {
      calls_.push_back("rtc");
      written_.push_back(time);
      return true;
    };
    devices_.stepThroughTimeService = [this](ClockOffset) {
      calls_.push_back("time service");
      return ClockStep::kNotAuthorised;
    };
    devices_.adjtimePath = "/nonexistent/adjtime";
  }

  // 2025-12-31 23:59:58.300 UTC before the step.
  ClockReading clock_{std::chrono::seconds(1767225598) + std::chrono::milliseconds(300)};
  ClockDevices devices_;
  KernelStep addAnswer_ = KernelStep::kStepped;
  KernelStep readAndWriteAnswer_ = KernelStep::kStepped;
  std::vector<std::string> calls_;
  std::vector<ClockReading> sleptUntil_;
  std::vector<rtc_time> written_;
};

TEST_F(StepSequenceTest, HardwareClockIsWrittenOnceAtTheSteppedClocksNextSecondWithThatSecond) {
  testing::ScopedTimeZone zone("JST-9");
  // 0.9 s forward: the stepped clock reads 23:59:59.200, so the RTC is
  // written at midnight with midnight, in UTC as a missing adjtime says.
  EXPECT_EQ(StepClockWith(std::chrono::milliseconds(900), devices_), ClockStep::kStepped);
  EXPECT_EQ(calls_, (std::vector<std::string>{"add", "sleep", "rtc"}));
  ASSERT_EQ(sleptUntil_.size(), 1u);
  EXPECT_EQ(sleptUntil_[0], ClockReading(std::chrono::seconds(1767225600)));
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].tm_year, 126);
  EXPECT_EQ(written_[0].tm_mon, 0);
  EXPECT_EQ(written_[0].tm_mday, 1);
  EXPECT_EQ(written_[0].tm_hour, 0);
  EXPECT_EQ(written_[0].tm_min, 0);
  EXPECT_EQ(written_[0].tm_sec, 0);
}

TEST_F(StepSequenceTest, HardwareClockKeepsLocalTimeWhereAdjtimeSaysSo) {
  testing::ScopedTimeZone zone("JST-9");
  devices_.adjtimePath = ::testing::TempDir() + "/adjtime-local";
  std::ofstream(devices_.adjtimePath) << "0.0 0 0.0\n0\nLOCAL\n";
  EXPECT_EQ(StepClockWith(std::chrono::seconds(-3600), devices_), ClockStep::kStepped);
  std::remove(devices_.adjtimePath.c_str());
  // 22:59:58.300 UTC after the step; the next second, 22:59:59, is 07:59:59 in Tokyo.
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0].tm_mday, 1);
  EXPECT_EQ(written_[0].tm_hour, 7);
  EXPECT_EQ(written_[0].tm_min, 59);
  EXPECT_EQ(written_[0].tm_sec, 59);
}

TEST_F(StepSequenceTest, KernelWithoutOffsetStepsIsReadAndWrittenThenTheHardwareClockToo) {
  addAnswer_ = KernelStep::kNotSupported;
  EXPECT_EQ(StepClockWith(std::chrono::seconds(5), devices_), ClockStep::kStepped);
  EXPECT_EQ(calls_, (std::vector<std::string>{"add", "read and write", "sleep", "rtc"}));
}

struct RefusedStepCase {
  const char* name;
  KernelStep add;
  KernelStep readAndWrite;
  ClockStep outcome;
  std::vector<std::string> calls;
};

void PrintTo(const RefusedStepCase& c, std::ostream* out) { *out << c.name; }

class RefusedStepTest : public StepSequenceTest,
                        public ::testing::WithParamInterface<RefusedStepCase> {};

TEST_P(RefusedStepTest, LeavesTheHardwareClockAlone) {
  addAnswer_ = GetParam().add;
  readAndWriteAnswer_ = GetParam().readAndWrite;
  EXPECT_EQ(StepClockWith(std::chrono::seconds(5), devices_), GetParam().outcome);
  EXPECT_EQ(calls_, GetParam().calls);
  EXPECT_TRUE(written_.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedStepTest,
    ::testing::Values(
        RefusedStepCase{"NotPermittedAsksTheTimeService", KernelStep::kNotPermitted,
                        KernelStep::kStepped, ClockStep::kNotAuthorised, {"add", "time service"}},
        RefusedStepCase{"FallbackNotPermittedAsksTheTimeService", KernelStep::kNotSupported,
                        KernelStep::kNotPermitted, ClockStep::kNotAuthorised,
                        {"add", "read and write", "time service"}},
        RefusedStepCase{"Failed", KernelStep::kFailed, KernelStep::kStepped, ClockStep::kFailed,
                        {"add"}},
        RefusedStepCase{"FallbackFailed", KernelStep::kNotSupported, KernelStep::kFailed,
                        ClockStep::kFailed, {"add", "read and write"}}),
    [](const ::testing::TestParamInfo<RefusedStepCase>& info) { return info.param.name; });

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
