#pragma once
// Setting the system clock to an instant on the UTC time line. Civil time
// never crosses this seam: a local time in the hour that daylight saving
// repeats names two instants, and only the instant says which.

#include <chrono>
#include <string>

namespace quorix::platform {

using ClockInstant = std::chrono::sys_time<std::chrono::milliseconds>;

// Sets the clock the way the desktop's own date and time settings do:
// directly when the process may (root), then the hardware clock as well so
// that a restart keeps the time; otherwise through the system's time
// service, whose authentication dialog asks the user for the right. False
// when neither way sets it.
bool SetSystemClock(ClockInstant instant);

// The hardware clock keeps local time only when the third line of the
// adjtime file says LOCAL; a missing or short file means UTC, as hwclock
// reads it.
bool HardwareClockKeepsLocalTime(const std::string& adjtimePath = "/etc/adjtime");

// Sets the kernel's RTC (/dev/rtc, else /dev/rtc0) as `hwclock --systohc`
// would. A machine without one, or one that refuses, is left as it is.
void SetHardwareClock(ClockInstant instant, const std::string& adjtimePath = "/etc/adjtime");

}  // namespace quorix::platform
