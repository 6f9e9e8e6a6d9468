#pragma once
// Stepping the system clock by an offset. Neither an instant nor a civil
// time crosses this seam: whatever reads the clock, computes a target and
// writes it loses the time between the read and the write, while the kernel
// (and the system's time service) can add an offset in one step.

#include <linux/rtc.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/timex.h>

namespace quorix::platform {

// CLOCK_REALTIME in integer nanoseconds.
using ClockReading = std::chrono::sys_time<std::chrono::nanoseconds>;
using ClockOffset = std::chrono::nanoseconds;

ClockReading ReadRealtimeClock();

// CLOCK_BOOTTIME: no step of the clock moves it, and unlike the monotonic
// clock it goes on while the computer sleeps, so that a question left open
// across a closed lid counts the whole time.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// The boot clock read through `gettime` (clock_gettime by default);
// CLOCK_MONOTONIC where the kernel refuses CLOCK_BOOTTIME.
BootClock::time_point ReadBootClock(int (*gettime)(clockid_t, timespec*)) noexcept;

// The least difference two readings of CLOCK_REALTIME show: how finely this
// computer's stamps of an exchange can be told apart (at most 1 ms).
std::chrono::nanoseconds RealtimeClockPrecision();
// The same of the clock read, from 100 readings back to back.
std::chrono::nanoseconds PrecisionOf(const std::function<ClockReading()>& read);

// How a step ended. Beyond kFailed, the reasons the system's time service
// gives, so that the user learns why the clock stayed as it was.
enum class ClockStep {
  kStepped,
  kFailed,
  kAutomaticSyncEnabled,  // the service refuses while NTP synchronisation is on
  kNotAuthorised,         // polkit said no, or the user cancelled its dialog
  kServiceNotPermitted,   // the service itself may not set the clock (a container)
  kNoTimeService,         // no system bus, or no time service on it
  kNoAnswer,              // nothing came back within the limit
  kCancelled,             // not handed over: the user closed the window first
};

// How the kernel answered a request to step the clock.
enum class KernelStep { kStepped, kNotSupported, kNotPermitted, kFailed };

// What a step touches in the kernel, the hardware and the system, so that
// the sequence can be run with stand-ins; the real ones by default.
struct ClockDevices {
  // clock_adjtime(ADJ_SETOFFSET), the offset added by the kernel itself.
  std::function<KernelStep(ClockOffset)> addOffset;
  // clock_settime to the clock read plus the offset, for kernels without it.
  std::function<KernelStep(ClockOffset)> readAndWrite;
  std::function<ClockReading()> readClock;
  std::function<void(ClockReading)> sleepUntil;
  // RTC_SET_TIME on the first RTC device that opens; false without one.
  std::function<bool(const rtc_time&)> writeHardwareClock;
  std::function<ClockStep(ClockOffset)> stepThroughTimeService;
  std::string adjtimePath = "/etc/adjtime";
};

ClockDevices RealClockDevices();

// Steps the clock the way the desktop's own date and time settings do:
// directly when the process may (root), then the hardware clock as well so
// that a restart keeps the time; otherwise through the system's time
// service, whose authentication dialog asks the user for the right.
ClockStep StepSystemClock(ClockOffset offset);
// The same sequence on the devices given.
ClockStep StepClockWith(ClockOffset offset, const ClockDevices& devices);

// The request for clock_adjtime that adds the offset in one step. The
// kernel wants the nanoseconds in [0, 10^9), so -0.3 s goes in as -1 s and
// 0.7 s.
timex StepRequest(ClockOffset offset);

// The hardware clock keeps local time only when the third line of the
// adjtime file says LOCAL; a missing or short file means UTC, as hwclock
// reads it.
bool HardwareClockKeepsLocalTime(const std::string& adjtimePath = "/etc/adjtime");

// The RTC's broken-down form of a second, in UTC or local time.
std::optional<rtc_time> HardwareClockTime(std::time_t seconds, bool local);

// Sets the RTC as `hwclock --systohc` would: at the start of the system
// clock's next whole second, to that second, so that the RTC is not up to a
// second behind. False when there is no RTC, or it refuses: the system clock
// is set all the same.
bool SetHardwareClock(const ClockDevices& devices);

// Writes the time to the first of the devices that opens.
bool WriteRtcDevice(const rtc_time& time,
                    const std::vector<std::string>& devices = {"/dev/rtc", "/dev/rtc0"});

}  // namespace quorix::platform
