#pragma once
// Setting the system clock to an instant on the UTC time line. Civil time
// never crosses this seam: a local time in the hour that daylight saving
// repeats names two instants, and only the instant says which.

#include <chrono>

namespace quorix::platform {

using ClockInstant = std::chrono::sys_time<std::chrono::milliseconds>;

// Sets CLOCK_REALTIME. False when the process lacks CAP_SYS_TIME or the
// kernel refuses the instant.
bool SetSystemClock(ClockInstant instant);

}  // namespace quorix::platform
