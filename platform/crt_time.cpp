#include "crt_time.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>

namespace quorix::platform {
namespace {

// glibc quietly falls back to UTC when TZ cannot be parsed; the program
// promises the system zone instead, so an unusable TZ is set aside for the
// length of one conversion. The program is single-threaded, which is what
// makes touching the environment here acceptable.
class ZoneInForce {
 public:
  ZoneInForce() {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0' && !IsUsable()) {
      saved_ = tz;
      unsetenv("TZ");
    }
    tzset();
  }
  ~ZoneInForce() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
      tzset();
    }
  }
  ZoneInForce(const ZoneInForce&) = delete;
  ZoneInForce& operator=(const ZoneInForce&) = delete;

 private:
  // A TZ glibc could not make sense of leaves the zone without a name; any
  // zone file or POSIX rule it accepted names at least the standard time.
  static bool IsUsable() {
    tzset();
    return tzname[0] != nullptr && tzname[0][0] != '\0';
  }

  std::optional<std::string> saved_;
};

}  // namespace

TimeValue CurrentTime() {
  return static_cast<TimeValue>(static_cast<std::uint32_t>(std::time(nullptr)));
}

std::optional<std::tm> LocalTime(TimeValue value) {
  ZoneInForce zone;
  const std::time_t seconds = value;
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return std::nullopt;
  }
  if (local.tm_year < 70) {
    return std::nullopt;
  }
  return local;
}

std::string FormatTimeLine(const std::tm& local) {
  static constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr",
                                                          "May", "Jun", "Jul", "Aug",
                                                          "Sep", "Oct", "Nov", "Dec"};
  const char* weekday = (local.tm_wday >= 0 && local.tm_wday < 7) ? kWeekdays[local.tm_wday] : "???";
  const char* month = (local.tm_mon >= 0 && local.tm_mon < 12) ? kMonths[local.tm_mon] : "???";
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", weekday, month,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

std::string TimeLineText(TimeValue value) {
  const auto local = LocalTime(value);
  return local ? FormatTimeLine(*local) : std::string();
}

std::optional<std::int64_t> LocalToEpochSeconds(const std::tm& local) {
  ZoneInForce zone;
  std::tm copy = local;
  copy.tm_isdst = -1;
  errno = 0;
  const std::time_t seconds = std::mktime(&copy);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(seconds);
}

}  // namespace quorix::platform
