#include "crt_time.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Time values cross into the C library here; a 32-bit time_t would wrap in
// 2038.
static_assert(sizeof(std::time_t) == 8, "build with _TIME_BITS=64");

namespace quorix::platform {
namespace {

// Reads a POSIX TZ rule, std offset [dst [offset] [,start[/time],end[/time]]],
// from the front of the text, one part at a time.
class PosixRuleReader {
 public:
  explicit PosixRuleReader(std::string_view text) : text_(text) {}

  // The whole text, and nothing but, must be a rule: glibc reads as much as
  // it can and silently makes up the rest (JST-9garbage gives a daylight
  // saving zone an hour ahead).
  bool ReadWholeRule() {
    if (!ReadName() || !ReadTime(24)) {
      return false;
    }
    if (AtEnd()) {
      return true;
    }
    if (!ReadName()) {
      return false;
    }
    if (!AtEnd() && Peek() != ',' && !ReadTime(24)) {
      return false;
    }
    if (AtEnd()) {
      return true;  // glibc's default change dates apply
    }
    return Take(',') && ReadChange() && Take(',') && ReadChange() && AtEnd();
  }

 private:
  bool AtEnd() const { return at_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }
  bool Take(char c) {
    if (Peek() != c) {
      return false;
    }
    ++at_;
    return true;
  }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

  // Three or more letters, or three or more letters, digits and signs in
  // angle brackets.
  bool ReadName() {
    const std::size_t start = at_;
    if (Take('<')) {
      while (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == '+' || Peek() == '-') {
        ++at_;
      }
      return at_ - start - 1 >= 3 && Take('>');
    }
    while (IsLetter(Peek())) {
      ++at_;
    }
    return at_ - start >= 3;
  }

  bool ReadNumber(int& value, int digits) {
    value = 0;
    int read = 0;
    while (read < digits && IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      ++at_;
      ++read;
    }
    return read > 0;
  }

  // [+|-]hh[:mm[:ss]], hours at most maxHours.
  bool ReadTime(int maxHours) {
    if (Peek() == '+' || Peek() == '-') {
      ++at_;
    }
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!ReadNumber(hours, 3) || hours > maxHours) {
      return false;
    }
    if (Take(':')) {
      if (!ReadNumber(minutes, 2) || minutes > 59) {
        return false;
      }
      if (Take(':') && (!ReadNumber(seconds, 2) || seconds > 59)) {
        return false;
      }
    }
    return true;
  }

  // Jn (1 to 365), n (0 to 365) or Mm.w.d, then an optional /time.
  bool ReadChange() {
    int value = 0;
    if (Take('J')) {
      if (!ReadNumber(value, 3) || value < 1 || value > 365) {
        return false;
      }
    } else if (Take('M')) {
      int week = 0;
      int day = 0;
      if (!ReadNumber(value, 2) || value < 1 || value > 12 || !Take('.') ||
          !ReadNumber(week, 1) || week < 1 || week > 5 || !Take('.') || !ReadNumber(day, 1) ||
          day > 6) {
        return false;
      }
    } else if (!ReadNumber(value, 3) || value > 365) {
      return false;
    }
    // The time of the change may run past a day (POSIX.1-2024): -167 to 167.
    return !Take('/') || ReadTime(167);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// A zone file, as glibc tells one: it begins with the TZif magic.
bool IsZoneFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  char magic[4] = {};
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    return false;
  }
  const bool read = std::fread(magic, 1, sizeof magic, file) == sizeof magic;
  std::fclose(file);
  return read && std::memcmp(magic, "TZif", 4) == 0;
}

bool NamesZoneFile(std::string_view tz) {
  if (!tz.empty() && tz[0] == ':') {
    tz.remove_prefix(1);
  }
  if (tz.empty()) {
    return false;
  }
  if (tz[0] == '/') {
    return IsZoneFile(std::string(tz));
  }
  // glibc refuses names that climb out of the zone folder only in
  // set-user-ID programs; here it reads them, and so does this check.
  const char* folder = std::getenv("TZDIR");
  const std::string base = (folder != nullptr && *folder != '\0') ? folder : "/usr/share/zoneinfo";
  return IsZoneFile(base + "/" + std::string(tz));
}

}  // namespace

bool IsWellFormedTimeZone(const char* tz) {
  if (tz == nullptr || *tz == '\0') {
    return false;
  }
  const std::string_view text(tz);
  return NamesZoneFile(text) || (text[0] != ':' && PosixRuleReader(text).ReadWholeRule());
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
