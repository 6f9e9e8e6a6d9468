#include "crt_time.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string_view>

// Time values cross into the C library here; a 32-bit time_t would wrap in
// 2038.
static_assert(sizeof(std::time_t) == 8, "build with _TIME_BITS=64");

namespace quorix::platform {
namespace {

// The largest zone files are some 4 kB; this is far beyond any.
constexpr off_t kLargestZoneFileBytes = 1024 * 1024;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// What decides whether glibc reads a TZ text as a rule or falls back to
// UTC: a standard time's name (three or more letters, or three or more
// letters, digits and signs in angle brackets) and the hours of its offset.
// Whatever follows is glibc's to read as it will: it clamps 99 minutes to
// 59, takes "JST-9garbage" for a zone with daylight saving, and never falls
// back to UTC for it.
bool StartsWithRule(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '<') {
    const std::size_t start = ++at;
    while (at < text.size() && (IsAsciiLetter(text[at]) || IsAsciiDigit(text[at]) ||
                                text[at] == '+' || text[at] == '-')) {
      ++at;
    }
    if (at - start < 3 || at == text.size() || text[at] != '>') {
      return false;
    }
    ++at;
  } else {
    while (at < text.size() && IsAsciiLetter(text[at])) {
      ++at;
    }
    if (at < 3) {
      return false;
    }
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  return at < text.size() && IsAsciiDigit(text[at]);
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// One TZif header and its data block, from `at`, with transition times of
// timeBytes each (4 in the first block, 8 in the second of version 2 and
// later). False when either is cut short; end is where the block ends.
bool ReadZoneBlock(const std::string& bytes, std::size_t at, std::uint64_t timeBytes,
                   std::size_t& end, char& version) {
  constexpr std::size_t kHeaderBytes = 44;
  if (bytes.size() < at + kHeaderBytes || bytes.compare(at, 4, "TZif") != 0) {
    return false;
  }
  version = bytes[at + 4];
  const std::uint64_t utIndicators = BigEndian32(bytes, at + 20);
  const std::uint64_t standardIndicators = BigEndian32(bytes, at + 24);
  const std::uint64_t leapSeconds = BigEndian32(bytes, at + 28);
  const std::uint64_t transitions = BigEndian32(bytes, at + 32);
  const std::uint64_t types = BigEndian32(bytes, at + 36);
  const std::uint64_t abbreviationBytes = BigEndian32(bytes, at + 40);
  if (types == 0) {
    return false;
  }
  const std::uint64_t dataBytes = transitions * (timeBytes + 1) + types * 6 + abbreviationBytes +
                                  leapSeconds * (timeBytes + 4) + standardIndicators + utIndicators;
  if (bytes.size() - (at + kHeaderBytes) < dataBytes) {
    return false;
  }
  end = at + kHeaderBytes + static_cast<std::size_t>(dataBytes);
  return true;
}

// A zone file as glibc loads it: whole, not merely one that begins with the
// TZif magic. glibc reads the second, 64-bit block of a version 2 file and
// then its footer, a newline, a rule for the times after the last
// transition (possibly empty) and a last byte it drops; a file cut short
// anywhere before that end is UTC to it.
bool IsZoneFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kLargestZoneFileBytes) {
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) {
    return false;
  }
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);

  std::size_t end = 0;
  char version = '\0';
  if (!ReadZoneBlock(bytes, 0, 4, end, version)) {
    return false;
  }
  if (version == '\0') {
    return true;
  }
  if (!ReadZoneBlock(bytes, end, 8, end, version)) {
    return false;
  }
  const std::string_view rest = std::string_view(bytes).substr(end);
  if (rest.size() < 2 || rest[0] != '\n') {
    return false;
  }
  const std::string_view footer = rest.substr(1, rest.size() - 2);
  return footer.empty() || StartsWithRule(footer);
}

bool NamesZoneFile(std::string_view tz) {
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
  std::string_view text(tz);
  // glibc drops one leading colon, tries the rest as a zone file, and reads
  // it as a rule when no such file loads (":JST-9" is JST-9).
  if (text[0] == ':') {
    text.remove_prefix(1);
  }
  return NamesZoneFile(text) || StartsWithRule(text);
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
