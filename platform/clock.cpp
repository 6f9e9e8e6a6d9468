#include "clock.h"

#include <ctime>

namespace quorix::platform {

bool SetSystemClock(ClockInstant instant) {
  using std::chrono::duration_cast;
  const auto sinceEpoch = instant.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_nsec = static_cast<long>(duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  return clock_settime(CLOCK_REALTIME, &value) == 0;
}

}  // namespace quorix::platform
