#include "crt_time.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorix::platform {
namespace {

// A POSIX rule starts with the standard zone's name (three or more letters,
// or anything in angle brackets) and must then give its offset.
bool IsPosixRuleWithOffset(std::string_view tz) {
  std::size_t at = 0;
  if (!tz.empty() && tz[0] == '<') {
    at = tz.find('>');
    if (at == std::string_view::npos || at < 4) {
      return false;
    }
    ++at;
  } else {
    while (at < tz.size() && std::isalpha(static_cast<unsigned char>(tz[at]))) {
      ++at;
    }
    if (at < 3) {
      return false;
    }
  }
  if (at < tz.size() && (tz[at] == '+' || tz[at] == '-')) {
    ++at;
  }
  return at < tz.size() && std::isdigit(static_cast<unsigned char>(tz[at]));
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool NamesZoneFile(std::string_view tz) {
  if (!tz.empty() && tz[0] == ':') {
    tz.remove_prefix(1);
  }
  if (tz.empty()) {
    return false;
  }
  if (tz[0] == '/') {
    return IsRegularFile(std::string(tz));
  }
  // glibc refuses relative names that climb out of the zone folder.
  if (tz.find("..") != std::string_view::npos) {
    return false;
  }
  const char* folder = std::getenv("TZDIR");
  const std::string base = (folder != nullptr && *folder != '\0') ? folder : "/usr/share/zoneinfo";
  return IsRegularFile(base + "/" + std::string(tz));
}

}  // namespace

TimeValue CurrentTime() { return static_cast<TimeValue>(std::time(nullptr)); }

bool IsWellFormedTimeZone(const char* tz) {
  if (tz == nullptr) {
    return false;
  }
  const std::string_view text(tz);
  return NamesZoneFile(text) || (text[0] != ':' && IsPosixRuleWithOffset(text));
}

void SettleTimeZone() {
  const char* tz = std::getenv("TZ");
  // An empty TZ is UTC by POSIX's own rule, and meant as such.
  if (tz != nullptr && *tz != '\0' && !IsWellFormedTimeZone(tz)) {
    unsetenv("TZ");
  }
  tzset();
}

std::optional<std::tm> LocalTime(TimeValue value) {
  const std::time_t seconds = value;
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr || local.tm_year < 70) {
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

}  // namespace quorix::platform
