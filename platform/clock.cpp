#include "clock.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/time_service.h"

// Time values cross into the C library and the kernel here; a 32-bit
// time_t would wrap in 2038.
static_assert(sizeof(std::time_t) == 8, "build with _TIME_BITS=64");

namespace quorix::platform {
namespace {

timespec ToTimespec(ClockReading reading) {
  const auto sinceEpoch = reading.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  timespec value{};
  value.tv_sec = static_cast<std::time_t>(seconds.count());
  value.tv_nsec = static_cast<long>((sinceEpoch - seconds).count());
  return value;
}

KernelStep KernelAnswer(int result) {
  if (result >= 0) {
    return KernelStep::kStepped;
  }
  switch (errno) {
    case EINVAL:
      return KernelStep::kNotSupported;
    case EPERM:
      return KernelStep::kNotPermitted;
    default:
      return KernelStep::kFailed;
  }
}

KernelStep AddOffsetInTheKernel(ClockOffset offset) {
  timex request = StepRequest(offset);
  return KernelAnswer(clock_adjtime(CLOCK_REALTIME, &request));
}

// Where the kernel cannot add an offset (ADJ_SETOFFSET is from Linux 2.6.39),
// the clock is read and written as close together as can be.
KernelStep ReadAndWriteTheClock(ClockOffset offset) {
  const timespec target = ToTimespec(ReadRealtimeClock() + offset);
  return KernelAnswer(clock_settime(CLOCK_REALTIME, &target));
}

void SleepUntil(ClockReading when) {
  const timespec until = ToTimespec(when);
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

ClockReading ReadRealtimeClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ClockReading(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

BootClock::time_point BootClock::now() noexcept { return ReadBootClock(clock_gettime); }

BootClock::time_point ReadBootClock(int (*gettime)(clockid_t, timespec*)) noexcept {
  timespec now{};
  // A kernel without the boot clock still has the monotonic one: it misses
  // only the time asleep. Zero for every reading would make every step
  // look as fresh as its measurement.
  if (gettime(CLOCK_BOOTTIME, &now) != 0 && gettime(CLOCK_MONOTONIC, &now) != 0) {
    now = {};
  }
  return BootClock::time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

std::chrono::nanoseconds RealtimeClockPrecision() {
  // As chrony and ntpd measure it: the least step between two readings
  // taken back to back, which is both the clock's resolution and the cost
  // of reading it. Measured once; it is a property of the machine.
  static const std::chrono::nanoseconds measured = PrecisionOf(ReadRealtimeClock);
  return measured;
}

std::chrono::nanoseconds PrecisionOf(const std::function<ClockReading()>& read) {
  std::chrono::nanoseconds least = std::chrono::milliseconds(1);
  ClockReading previous = read();
  for (int i = 0; i < 100; ++i) {
    const ClockReading now = read();
    if (now > previous) {
      least = std::min(least, std::chrono::nanoseconds(now - previous));
    }
    previous = now;
  }
  return least;
}

timex StepRequest(ClockOffset offset) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(offset);
  timex request{};
  request.modes = ADJ_SETOFFSET | ADJ_NANO;
  request.time.tv_sec = static_cast<decltype(request.time.tv_sec)>(seconds.count());
  // With ADJ_NANO the microseconds field carries nanoseconds.
  request.time.tv_usec = static_cast<decltype(request.time.tv_usec)>((offset - seconds).count());
  return request;
}

ClockDevices RealClockDevices() {
  ClockDevices devices;
  devices.addOffset = AddOffsetInTheKernel;
  devices.readAndWrite = ReadAndWriteTheClock;
  devices.readClock = ReadRealtimeClock;
  devices.sleepUntil = SleepUntil;
  devices.writeHardwareClock = [](const rtc_time& time) { return WriteRtcDevice(time); };
  devices.stepThroughTimeService = [](ClockOffset offset) {
    return StepClockThroughTimeService(offset);
  };
  return devices;
}

ClockStep StepSystemClock(ClockOffset offset) { return StepClockWith(offset, RealClockDevices()); }

ClockStep StepClockWith(ClockOffset offset, const ClockDevices& devices) {
  KernelStep step = devices.addOffset(offset);
  if (step == KernelStep::kNotSupported) {
    step = devices.readAndWrite(offset);
  }
  switch (step) {
    case KernelStep::kStepped:
      SetHardwareClock(devices);
      return ClockStep::kStepped;
    case KernelStep::kNotPermitted:
      return devices.stepThroughTimeService(offset);
    case KernelStep::kNotSupported:
    case KernelStep::kFailed:
      break;
  }
  return ClockStep::kFailed;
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

std::optional<rtc_time> HardwareClockTime(std::time_t seconds, bool local) {
  std::tm broken{};
  const bool converted = local ? localtime_r(&seconds, &broken) != nullptr
                               : gmtime_r(&seconds, &broken) != nullptr;
  if (!converted) {
    return std::nullopt;
  }
  rtc_time time{};
  time.tm_sec = broken.tm_sec;
  time.tm_min = broken.tm_min;
  time.tm_hour = broken.tm_hour;
  time.tm_mday = broken.tm_mday;
  time.tm_mon = broken.tm_mon;
  time.tm_year = broken.tm_year;
  time.tm_wday = broken.tm_wday;
  time.tm_yday = broken.tm_yday;
  time.tm_isdst = 0;
  return time;
}

bool SetHardwareClock(const ClockDevices& devices) {
  const bool local = HardwareClockKeepsLocalTime(devices.adjtimePath);
  // The RTC counts whole seconds from the moment it is written: written at
  // the start of a second with that second, it runs in step.
  const auto nextSecond =
      std::chrono::floor<std::chrono::seconds>(devices.readClock()) + std::chrono::seconds(1);
  devices.sleepUntil(nextSecond);
  const auto time = HardwareClockTime(nextSecond.time_since_epoch().count(), local);
  return time && devices.writeHardwareClock(*time);
}

bool WriteRtcDevice(const rtc_time& time, const std::vector<std::string>& devices) {
  for (const std::string& device : devices) {
    const int rtc = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (rtc >= 0) {
      // A refusal leaves the hardware clock behind; the system clock is set.
      const bool set = ::ioctl(rtc, RTC_SET_TIME, &time) == 0;
      ::close(rtc);
      return set;
    }
  }
  return false;
}

}  // namespace quorix::platform
