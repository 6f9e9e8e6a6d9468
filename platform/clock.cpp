#include "clock.h"

#include <ctime>

#include "crt_time.h"

namespace quorix::platform {

bool SetLocalTime(const SystemTime& time) {
  if (time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 || time.wDay > 31 ||
      time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || time.wMilliseconds > 999) {
    return false;
  }
  std::tm local{};
  local.tm_year = time.wYear - 1900;
  local.tm_mon = time.wMonth - 1;
  local.tm_mday = time.wDay;
  local.tm_hour = time.wHour;
  local.tm_min = time.wMinute;
  local.tm_sec = time.wSecond;
  const auto seconds = LocalToEpochSeconds(local);
  if (!seconds) {
    return false;
  }
  timespec value{};
  value.tv_sec = static_cast<time_t>(*seconds);
  value.tv_nsec = static_cast<long>(time.wMilliseconds) * 1'000'000L;
  return clock_settime(CLOCK_REALTIME, &value) == 0;
}

}  // namespace quorix::platform
