// Loaded with LD_PRELOAD into systemd-timedated and systemd-timesyncd in the
// real-service test container. Every call that would set or steer the clock
// is written down and answered as done, without being made: the test reads
// the step the service meant, and the machine's clock never moves. Reading
// the clock's state (adjtimex with no mode) goes to the kernel, so that
// NTPSynchronized still tells the kernel's truth.
//
// Each call is one line in $CLOCK_RECORDER_LOG (default
// /run/clock-calls/calls):
//   PROGRAM clock_settime STEP_SECONDS
//   PROGRAM settimeofday STEP_SECONDS
//   PROGRAM adjtimex MODES OFFSET FREQ STATUS   (and clock_adjtime, ntp_adjtime)
//   PROGRAM rtc-set-time
// STEP_SECONDS is how far the time asked for lies from the clock at the call.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/rtc.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Record(const char* format, ...) {
  const char* path = std::getenv("CLOCK_RECORDER_LOG");
  if (path == nullptr || *path == '\0') {
    path = "/run/clock-calls/calls";
  }
  char line[256];
  int length = std::snprintf(line, sizeof line, "%s ", program_invocation_short_name);
  std::va_list arguments;
  va_start(arguments, format);
  length += std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
  va_end(arguments);
  if (length > static_cast<int>(sizeof line) - 2) {
    length = sizeof line - 2;
  }
  line[length++] = '\n';
  const int saved = errno;
  // One write per line, appended: two services never mix their lines.
  const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file >= 0) {
    (void)!::write(file, line, length);
    ::close(file);
  }
  errno = saved;
}

double StepFrom(time_t seconds, long nanoseconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(seconds - now.tv_sec) + (nanoseconds - now.tv_nsec) / 1e9;
}

// The kernel's state, read without changing it, as the answer to a call
// that would have changed it.
int KernelState(clockid_t clock, timex* buffer) {
  timex reading{};
  const int state = static_cast<int>(::syscall(SYS_clock_adjtime, clock, &reading));
  if (buffer != nullptr && state >= 0) {
    *buffer = reading;
  }
  return state;
}

int Adjust(const char* name, clockid_t clock, timex* buffer) {
  if (buffer == nullptr || buffer->modes == 0 || buffer->modes == ADJ_OFFSET_SS_READ) {
    return static_cast<int>(::syscall(SYS_clock_adjtime, clock, buffer));
  }
  Record("%s %#x %ld %ld %d", name, buffer->modes, static_cast<long>(buffer->offset),
         static_cast<long>(buffer->freq), buffer->status);
  return KernelState(clock, buffer);
}

}  // namespace

extern "C" {

int clock_settime(clockid_t clock, const timespec* time) {
  Record("clock_settime %+.6f", clock == CLOCK_REALTIME ? StepFrom(time->tv_sec, time->tv_nsec) : 0.0);
  return 0;
}

int settimeofday(const timeval* time, const struct timezone* /*zone*/) {
  if (time != nullptr) {
    Record("settimeofday %+.6f", StepFrom(time->tv_sec, time->tv_usec * 1000L));
  }
  return 0;
}

int adjtimex(timex* buffer) { return Adjust("adjtimex", CLOCK_REALTIME, buffer); }
int ntp_adjtime(timex* buffer) { return Adjust("ntp_adjtime", CLOCK_REALTIME, buffer); }
int clock_adjtime(clockid_t clock, timex* buffer) { return Adjust("clock_adjtime", clock, buffer); }

int ioctl(int file, unsigned long request, ...) {
  std::va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (request == RTC_SET_TIME) {
    Record("rtc-set-time");
    return 0;
  }
  return static_cast<int>(::syscall(SYS_ioctl, file, request, argument));
}

}  // extern "C"
