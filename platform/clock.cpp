#include "clock.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>

#include "platform/time_service.h"

namespace quorix::platform {
namespace {

timespec ToTimespec(ClockInstant instant) {
  const auto sinceEpoch = instant.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  timespec value{};
  value.tv_sec = static_cast<time_t>(seconds.count());
  value.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  return value;
}

int OpenRtc() {
  for (const char* device : {"/dev/rtc", "/dev/rtc0"}) {
    const int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

bool SetSystemClock(ClockInstant instant) {
  const timespec value = ToTimespec(instant);
  if (clock_settime(CLOCK_REALTIME, &value) == 0) {
    SetHardwareClock(instant);
    return true;
  }
  if (errno != EPERM) {
    return false;
  }
  return SetClockThroughTimeService(instant);
}

bool HardwareClockKeepsLocalTime(const std::string& adjtimePath) {
  std::ifstream adjtime(adjtimePath);
  std::string line;
  for (int number = 1; number <= 3; ++number) {
    if (!std::getline(adjtime, line)) {
      return false;
    }
  }
  return line == "LOCAL";
}

void SetHardwareClock(ClockInstant instant, const std::string& adjtimePath) {
  const time_t seconds = ToTimespec(instant).tv_sec;
  std::tm broken{};
  const bool converted = HardwareClockKeepsLocalTime(adjtimePath)
                             ? localtime_r(&seconds, &broken) != nullptr
                             : gmtime_r(&seconds, &broken) != nullptr;
  if (!converted) {
    return;
  }
  const int rtc = OpenRtc();
  if (rtc < 0) {
    return;
  }
  rtc_time time{};
  time.tm_sec = broken.tm_sec;
  time.tm_min = broken.tm_min;
  time.tm_hour = broken.tm_hour;
  time.tm_mday = broken.tm_mday;
  time.tm_mon = broken.tm_mon;
  time.tm_year = broken.tm_year;
  time.tm_isdst = 0;
  // A refusal leaves the hardware clock behind; the system clock is set.
  (void)::ioctl(rtc, RTC_SET_TIME, &time);
  ::close(rtc);
}

}  // namespace quorix::platform
