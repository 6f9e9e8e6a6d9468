#include "platform/crt_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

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

// What glibc does with a TZ value, asked of glibc itself: it falls back to
// UTC without a word for a value it cannot use. Each value here means a zone
// away from UTC at one of two instants, if glibc uses it at all, so a zero
// offset at both is the fallback.
bool GlibcUses(const char* tz) {
  ScopedTimeZone zone(tz);
  for (const std::time_t instant : {std::time_t{1767225600}, std::time_t{1782864000}}) {
    std::tm local{};
    if (localtime_r(&instant, &local) != nullptr && (local.tm_gmtoff != 0 || local.tm_isdst != 0)) {
      return true;
    }
  }
  return false;
}

struct ZoneTextCase {
  const char* tz;
  bool used;  // by glibc, as it was found; checked against glibc at every run
};

void PrintTo(const ZoneTextCase& c, std::ostream* out) { *out << '"' << c.tz << '"'; }

// Zone files made for the test: one whole, and ones cut short as a failed
// copy or a full disk leaves them.
class WellFormedTimeZoneTest : public ::testing::TestWithParam<ZoneTextCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = ::testing::TempDir() + "quorix-zones-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder_);
    std::ifstream tokyo("/usr/share/zoneinfo/Asia/Tokyo", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(tokyo)), {});
    const std::size_t footer = whole.rfind('\n', whole.size() - 2);
    const auto write = [](const std::string& name, const std::string& bytes) {
      std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
    };
    write("Whole", whole);
    write("MagicOnly", "TZif");
    write("CutInHalf", whole.substr(0, whole.size() / 2));
    write("WithoutFooter", whole.substr(0, footer));
    savedTzdir_ = std::getenv("TZDIR") ? std::optional<std::string>(std::getenv("TZDIR")) : std::nullopt;
    ::setenv("TZDIR", folder_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    savedTzdir_ ? ::setenv("TZDIR", savedTzdir_->c_str(), 1) : ::unsetenv("TZDIR");
    std::filesystem::remove_all(folder_);
  }

  static inline std::string folder_;
  static inline std::optional<std::string> savedTzdir_;
};

TEST_P(WellFormedTimeZoneTest, IsBelievedExactlyWhenGlibcUsesIt) {
  ASSERT_EQ(GlibcUses(GetParam().tz), GetParam().used) << "glibc no longer reads it as found";
  EXPECT_EQ(IsWellFormedTimeZone(GetParam().tz), GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WellFormedTimeZoneTest,
    ::testing::Values(
        // Rules: a name and an offset are all glibc needs; it reads the rest
        // as far as it goes.
        ZoneTextCase{"JST-9", true}, ZoneTextCase{":JST-9", true},
        ZoneTextCase{"EST5EDT,M3.2.0,M11.1.0", true}, ZoneTextCase{"EST5EDT,M3.2.0", true},
        ZoneTextCase{"EST5EDT,M13.2.0,M11.1.0", true}, ZoneTextCase{"EST5EDT", true},
        ZoneTextCase{"<+0530>-5:30", true}, ZoneTextCase{"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", true},
        ZoneTextCase{"NZST-12NZDT-13,M9.5.0/2:00:00,M4.1.0/3", true},
        ZoneTextCase{"JST-25", true}, ZoneTextCase{"JST-9:99", true},
        ZoneTextCase{"JST-9garbage!!", true}, ZoneTextCase{"JST-9 ", true},
        ZoneTextCase{"JST-9,", true}, ZoneTextCase{"EST+5", true},
        ZoneTextCase{"JST", false}, ZoneTextCase{"JS-9", false}, ZoneTextCase{"<JS>-9", false},
        ZoneTextCase{"<JST-9", false}, ZoneTextCase{"JST-", false}, ZoneTextCase{"!!not a zone", false},
        // Zone files, by name under TZDIR or by path.
        ZoneTextCase{"Whole", true}, ZoneTextCase{":Whole", true},
        ZoneTextCase{"../../../../../../usr/share/zoneinfo/Asia/Tokyo", true},
        ZoneTextCase{"/usr/share/zoneinfo/America/New_York", true},
        ZoneTextCase{"MagicOnly", false}, ZoneTextCase{"CutInHalf", false},
        ZoneTextCase{"WithoutFooter", false}, ZoneTextCase{"Asia/Tokio", false},
        ZoneTextCase{":Asia/Tokio", false}, ZoneTextCase{"/etc/passwd", false},
        ZoneTextCase{":/etc/passwd", false}, ZoneTextCase{"Asia", false}));

// Values that mean UTC itself cannot be told from glibc's fallback by the
// offset alone.
TEST(WellFormedUtcTest, UtcByRuleOrFileIsBelievedAndAnEmptyValueIsNot) {
  EXPECT_TRUE(IsWellFormedTimeZone("UTC0"));
  EXPECT_TRUE(IsWellFormedTimeZone("UTC"));
  EXPECT_TRUE(IsWellFormedTimeZone(":UTC"));
  EXPECT_FALSE(IsWellFormedTimeZone(""));
  EXPECT_FALSE(IsWellFormedTimeZone(nullptr));
}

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
  for (const char* tz : {"JST", "Asia/Tokio", "!!not a zone", "/etc/passwd"}) {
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
