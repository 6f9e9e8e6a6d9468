#include "platform/crt_time.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_time_zone.h"

namespace quorix::platform {
namespace {

using testing::ScopedTimeZone;

struct TimeLineCase {
  const char* zone;
  TimeValue value;
  const char* expected;  // empty: no local time
};

void PrintTo(const TimeLineCase& c, std::ostream* out) { *out << c.zone << " " << c.value; }

class TimeLineTest : public ::testing::TestWithParam<TimeLineCase> {};

TEST_P(TimeLineTest, FormatsLikeTheClassicRunTime) {
  const TimeLineCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  EXPECT_EQ(TimeLineText(c.value), c.expected);
  EXPECT_EQ(LocalTime(c.value).has_value(), *c.expected != '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Edges, TimeLineTest,
    ::testing::Values(
        TimeLineCase{"UTC0", 0, "Thu Jan 01 00:00:00 1970\n"},
        TimeLineCase{"UTC0", -1, ""},
        TimeLineCase{"UTC0", INT32_MIN, ""},
        TimeLineCase{"JST-9", -1, "Thu Jan 01 08:59:59 1970\n"},
        TimeLineCase{"JST-9", -32401, ""},
        TimeLineCase{"EST5", 0, ""},
        TimeLineCase{"UTC0", 2085978496, "Thu Feb 07 06:28:16 2036\n"},
        TimeLineCase{"JST-9", 1135938094, "Fri Dec 30 19:21:34 2005\n"},
        TimeLineCase{"UTC0", 1133740800, "Mon Dec 05 00:00:00 2005\n"},
        TimeLineCase{"UTC0", INT32_MAX, "Tue Jan 19 03:14:07 2038\n"}));

TEST(LocalTimeTest, UnusableTzFallsBackToTheSystemZoneNotUtc) {
  std::string systemZone;
  {
    ScopedTimeZone zone(nullptr);
    systemZone = TimeLineText(1135938094);
  }
  ScopedTimeZone zone("!!not a zone");
  EXPECT_EQ(TimeLineText(1135938094), systemZone);
  EXPECT_STREQ(std::getenv("TZ"), "!!not a zone");
}

TEST(LocalTimeTest, LocalToEpochSecondsInvertsLocalTime) {
  ScopedTimeZone zone("JST-9");
  const auto local = LocalTime(1135938094);
  ASSERT_TRUE(local);
  EXPECT_EQ(LocalToEpochSeconds(*local), 1135938094);
}

}  // namespace
}  // namespace quorix::platform
