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

// With a 32-bit time_t (Debian 12's armhf and i386 without _TIME_BITS=64)
// the C library's view of 2038-01-19 03:14:08 UTC wraps to 1901.
TEST(TimeValueTest, CrossesIntoTheCLibraryPast2038) {
  const std::time_t afterTheWrap = static_cast<std::time_t>(TimeValue{2147483648});
  EXPECT_EQ(static_cast<TimeValue>(afterTheWrap), TimeValue{2147483648});
  std::tm broken{};
  ASSERT_NE(gmtime_r(&afterTheWrap, &broken), nullptr);
  EXPECT_EQ(broken.tm_year, 138);
  EXPECT_EQ(broken.tm_mon, 0);
  EXPECT_EQ(broken.tm_mday, 19);
  EXPECT_EQ(broken.tm_sec, 8);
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
                      ZoneTextCase{"", false},
                      // A regular file is not a zone file without the TZif magic.
                      ZoneTextCase{"/etc/passwd", false}, ZoneTextCase{":/etc/passwd", false},
                      // glibc reads names that climb and come back.
                      ZoneTextCase{"Asia/../Asia/Tokyo", true},
                      // A rule counts only when all of it is one.
                      ZoneTextCase{"JST-9garbage!!", false}, ZoneTextCase{"JST-9 ", false},
                      ZoneTextCase{"JST-9JDT", true}, ZoneTextCase{"EST5EDT", true},
                      ZoneTextCase{"CET-1CEST,M3.5.0,M10.5.0/3", true},
                      ZoneTextCase{"NZST-12NZDT-13,M9.5.0/2:00:00,M4.1.0/3", true},
                      ZoneTextCase{"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true},
                      ZoneTextCase{"XXX3YYY,J60,300", true},
                      ZoneTextCase{"EST5EDT,M3.2.0", false}, ZoneTextCase{"EST5EDT,M13.2.0,M11.1.0", false},
                      ZoneTextCase{"EST5EDT,J0,J365", false}, ZoneTextCase{"JST-25", false},
                      ZoneTextCase{"JST-9:60", false}, ZoneTextCase{"<JS>-9", false}));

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
  for (const char* tz : {"JST", "Asia/Tokio", "!!not a zone", "/etc/passwd", "JST-9garbage!!"}) {
    ScopedTimeZone zone(tz);
    SettleTimeZone();
    EXPECT_EQ(std::getenv("TZ"), nullptr) << tz;
    EXPECT_EQ(TimeLineText(kEvening), "Fri Dec 30 19:21:34 2005\n") << tz;
  }
  for (const char* tz : {"EST5EDT", "America/New_York", "America/../America/New_York"}) {
    ScopedTimeZone zone(tz);
    SettleTimeZone();
    EXPECT_STREQ(std::getenv("TZ"), tz);
    EXPECT_EQ(TimeLineText(kEvening), "Fri Dec 30 05:21:34 2005\n") << tz;
  }
}

}  // namespace
}  // namespace quorix::platform
