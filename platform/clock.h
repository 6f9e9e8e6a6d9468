#pragma once
// Setting the system clock from a local civil-time record.

#include <cstdint>

namespace quorix::platform {

// Local civil time, member for member the record the original handed to the
// operating system. wDayOfWeek is carried but ignored when the clock is set.
struct SystemTime {
  std::uint16_t wYear = 0;
  std::uint16_t wMonth = 0;  // 1 to 12
  std::uint16_t wDayOfWeek = 0;
  std::uint16_t wDay = 0;
  std::uint16_t wHour = 0;
  std::uint16_t wMinute = 0;
  std::uint16_t wSecond = 0;
  std::uint16_t wMilliseconds = 0;
};

// Reads the record in the zone in force (TZ, else the system zone) and sets
// CLOCK_REALTIME. False when the record names no valid time or the process
// lacks CAP_SYS_TIME.
bool SetLocalTime(const SystemTime& time);

}  // namespace quorix::platform
