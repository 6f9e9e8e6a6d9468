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
        TimeLineCase{"JST-9", -1, "Thu Jan 01 08:59:59 1970\n"},
        TimeLineCase{"JST-9", -32401, ""},
        TimeLineCase{"EST5", 0, ""},
        TimeLineCase{"UTC0", 2085978496, "Thu Feb 07 06:28:16 2036\n"},
        TimeLineCase{"JST-9", 1135938094, "Fri Dec 30 19:21:34 2005\n"},
        TimeLineCase{"UTC0", 1133740800, "Mon Dec 05 00:00:00 2005\n"},
        TimeLineCase{"UTC0", 2147483647, "Tue Jan 19 03:14:07 2038\n"},
        TimeLineCase{"UTC0", 2147483648, "Tue Jan 19 03:14:08 2038\n"},
        TimeLineCase{"JST-9", 2222164800, "Fri Jun 01 21:00:00 2040\n"}));

TEST(CurrentTimeTest, IsTheSystemClockInSixtyFourBits) {
  const TimeValue before = std::time(nullptr);
  const TimeValue now = CurrentTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
}

struct ZoneTextCase {
  const char* tz;
  bool wellFormed;
};

void PrintTo(const ZoneTextCase& c, std::ostream* out) { *out << '"' << c.tz << '"'; }

class WellFormedTimeZoneTest : public ::testing::TestWithParam<ZoneTextCase> {};

TEST_P(WellFormedTimeZoneTest, IsARuleWithAnOffsetOrAZoneFileThatExists) {
  EXPECT_EQ(IsWellFormedTimeZone(GetParam().tz), GetParam().wellFormed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WellFormedTimeZoneTest,
    ::testing::Values(ZoneTextCase{"JST-9", true}, ZoneTextCase{"UTC0", true},
                      ZoneTextCase{"EST5EDT,M3.2.0,M11.1.0", true},
                      ZoneTextCase{"<+0530>-5:30", true}, ZoneTextCase{"Asia/Tokyo", true},
                      ZoneTextCase{":Europe/Berlin", true}, ZoneTextCase{"UTC", true},
                      ZoneTextCase{"/usr/share/zoneinfo/America/New_York", true},
                      ZoneTextCase{"JST", false}, ZoneTextCase{"Asia/Tokio", false},
                      ZoneTextCase{":Asia/Tokio", false}, ZoneTextCase{"!!not a zone", false},
                      ZoneTextCase{"JS-9", false}, ZoneTextCase{"<JST-9", false},
                      ZoneTextCase{"../../etc/passwd", false}, ZoneTextCase{"Asia", false},
                      ZoneTextCase{"", false}));

// Run by CTest in a private mount namespace with Asia/Tokyo bound over
// /etc/localtime, so that the system zone is not the UTC that glibc falls
// back to; on a UTC machine the fallback could not be told from its absence.
TEST(SystemZoneFallback, IllFormedTzIsSetAsideForTheSystemZone) {
  constexpr TimeValue kEvening = 1135938094;  // 2005-12-30 10:21:34 UTC
  {
    ScopedTimeZone none(nullptr);
    ASSERT_EQ(TimeLineText(kEvening), "Fri Dec 30 19:21:34 2005\n")
        << "the system zone here is not Asia/Tokyo; run this through CTest";
  }
  for (const char* tz : {"JST", "Asia/Tokio", "!!not a zone"}) {
    ScopedTimeZone zone(tz);
    SettleTimeZone();
    EXPECT_EQ(std::getenv("TZ"), nullptr) << tz;
    EXPECT_EQ(TimeLineText(kEvening), "Fri Dec 30 19:21:34 2005\n") << tz;
  }
  for (const char* tz : {"EST5EDT", "America/New_York"}) {
    ScopedTimeZone zone(tz);
    SettleTimeZone();
    EXPECT_STREQ(std::getenv("TZ"), tz);
    EXPECT_EQ(TimeLineText(kEvening), "Fri Dec 30 05:21:34 2005\n") << tz;
  }
}

}  // namespace
}  // namespace quorix::platform
