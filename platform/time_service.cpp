#include "time_service.h"

#include <dirent.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/trace.h"

namespace quorix::platform {
namespace {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

bool Named(const char* errorName, const char* name) {
  return errorName != nullptr && std::strcmp(errorName, name) == 0;
}

// What a failed call means, from the D-Bus error (null name and message
// when the call failed without one) and sd-bus's negative errno.
ClockStep ClockStepForBusError(const char* errorName, const char* message, int result) {
  // systemd-timedated's refusal while its NTP unit runs.
  if (Named(errorName, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled")) {
    return ClockStep::kAutomaticSyncEnabled;
  }
  // systemd maps the kernel's EPERM to the same name as polkit's "no":
  // timedated without the right to set the clock (in a container) says
  // "Failed to set local time: Operation not permitted" after the password
  // was taken. Only the message tells the two apart.
  if (Named(errorName, SD_BUS_ERROR_ACCESS_DENIED) && message != nullptr &&
      std::strstr(message, "Operation not permitted") != nullptr) {
    return ClockStep::kServiceNotPermitted;
  }
  // polkit's "no", a cancelled dialog (systemd answers both with EACCES),
  // and "would have to ask" where no agent may ask.
  if (Named(errorName, SD_BUS_ERROR_ACCESS_DENIED) ||
      Named(errorName, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
    return ClockStep::kNotAuthorised;
  }
  if (Named(errorName, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      Named(errorName, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return ClockStep::kNoTimeService;
  }
  if (Named(errorName, SD_BUS_ERROR_NO_REPLY) || Named(errorName, SD_BUS_ERROR_TIMEOUT) ||
      result == -ETIMEDOUT) {
    return ClockStep::kNoAnswer;
  }
  // No bus to connect to: sd-bus connects lazily, so this shows at the call.
  if (errorName == nullptr &&
      (result == -ENOENT || result == -ECONNREFUSED || result == -ENOTCONN ||
       result == -ECONNRESET || result == -ENOMEDIUM)) {
    return ClockStep::kNoTimeService;
  }
  return ClockStep::kFailed;
}

constexpr const char* kService = "org.freedesktop.timedate1";
constexpr const char* kPath = "/org/freedesktop/timedate1";
constexpr const char* kInterface = "org.freedesktop.timedate1";

using Bus = std::unique_ptr<sd_bus, BusClose>;

// The system bus, allowed to bring up the password dialog; null with the
// reason when there is none.
Bus OpenSystemBus(ClockStep& failure) {
  sd_bus* rawBus = nullptr;
  if (const int opened = sd_bus_open_system(&rawBus); opened < 0) {
    failure = ClockStepForBusError(nullptr, nullptr, opened);
    return nullptr;
  }
  Bus bus(rawBus);
  sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  return bus;
}

// One interactive call of the service; kStepped stands for its success.
ClockStep CallService(sd_bus* bus, const char* method, std::chrono::microseconds answerLimit,
                      const char* signature, auto... arguments) {
  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus, &rawCall, kService, kPath, kInterface, method) < 0) {
    return ClockStep::kFailed;
  }
  const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);
  if (sd_bus_message_append(call.get(), signature, arguments...) < 0) {
    return ClockStep::kFailed;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result =
      sd_bus_call(bus, call.get(), static_cast<std::uint64_t>(answerLimit.count()), &error, nullptr);
  const ClockStep outcome =
      result >= 0 ? ClockStep::kStepped
                  : sd_bus_error_is_set(&error) ? ClockStepForBusError(error.name, error.message, result)
                                                : ClockStepForBusError(nullptr, nullptr, result);
  sd_bus_error_free(&error);
  return outcome;
}

// The service's NTP property; no result when it cannot be read.
std::optional<bool> AutomaticSyncOn(sd_bus* bus) {
  int on = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result =
      sd_bus_get_property_trivial(bus, kService, kPath, kInterface, "NTP", &error, 'b', &on);
  sd_bus_error_free(&error);
  if (result < 0) {
    return std::nullopt;
  }
  return on != 0;
}

// Pauses begun and not yet undone, for the wait at exit.
std::mutex pausesMutex;
std::condition_variable pausesEnded;
int pausesOpen = 0;

class PauseRecord {
 public:
  PauseRecord() {
    const std::lock_guard lock(pausesMutex);
    ++pausesOpen;
  }
  ~PauseRecord() {
    const std::lock_guard lock(pausesMutex);
    --pausesOpen;
    pausesEnded.notify_all();
  }
  PauseRecord(const PauseRecord&) = delete;
  PauseRecord& operator=(const PauseRecord&) = delete;
};

constexpr std::string_view kMarkerPrefix = "automatic-sync-paused-";

// This boot's identity: a marker of an earlier boot names no process alive.
std::string BootId() {
  try {
    return ReadWholeFile("/proc/sys/kernel/random/boot_id", 64);
  } catch (const FileError&) {
    return {};
  }
}

// The mark of one pause, named by the process that made it; removed once
// automatic synchronisation is on again.
class PauseMarker {
 public:
  PauseMarker() {
    const std::string folder = PauseMarkerFolder();
    path_ = folder + "/" + std::string(kMarkerPrefix) + std::to_string(::getpid());
    // Without a marker the pause still goes ahead: only a way out no
    // program sees would then go unmended.
    try {
      if (CreateFolders(folder)) {
        ReplaceFileContents(path_, BootId());
      }
    } catch (const FileError&) {
    }
  }
  void Remove() const { ::unlink(path_.c_str()); }

 private:
  std::string path_;
};

// Whether the marker's process still runs this program in this boot: its
// pause is under way, and not to be mended.
bool PauseStillUnderWay(const std::string& path, pid_t pid) {
  if (pid == ::getpid()) {
    const std::lock_guard lock(pausesMutex);
    return pausesOpen > 0;
  }
  std::string boot;
  try {
    boot = ReadWholeFile(path, 64);
  } catch (const FileError&) {
    return false;
  }
  if (boot != BootId() || ::kill(pid, 0) != 0) {
    return false;
  }
  char mine[4096] = {};
  char theirs[4096] = {};
  const std::string theirExe = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t mineLength = ::readlink("/proc/self/exe", mine, sizeof mine - 1);
  const ssize_t theirLength = ::readlink(theirExe.c_str(), theirs, sizeof theirs - 1);
  // A process that cannot be looked into may well be this program.
  return theirLength < 0 || (mineLength == theirLength && std::string_view(mine) == std::string_view(theirs));
}

// The markers of pauses whose process has ended.
std::vector<std::string> UnfinishedPauseMarkers() {
  std::vector<std::string> markers;
  const std::string folder = PauseMarkerFolder();
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) {
    return markers;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kMarkerPrefix)) {
      continue;
    }
    const std::string digits(name.substr(kMarkerPrefix.size()));
    char* end = nullptr;
    const long pid = std::strtol(digits.c_str(), &end, 10);
    const std::string path = folder + "/" + std::string(name);
    if (digits.empty() || *end != '\0' || pid <= 0 || !PauseStillUnderWay(path, static_cast<pid_t>(pid))) {
      markers.push_back(path);
    }
  }
  ::closedir(directory);
  return markers;
}

}  // namespace

bool SystemClockSynchronised() {
  ClockStep failure = ClockStep::kFailed;
  const Bus bus = OpenSystemBus(failure);
  if (!bus) {
    return false;
  }
  int synchronised = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result = sd_bus_get_property_trivial(bus.get(), kService, kPath, kInterface, "NTPSynchronized",
                                                 &error, 'b', &synchronised);
  sd_bus_error_free(&error);
  return result >= 0 && synchronised != 0;
}

std::string PauseMarkerFolder() { return UserStateFolder() + "/quorix"; }

MendOutcome MendUnfinishedPause(std::chrono::microseconds answerLimit) {
  const std::vector<std::string> markers = UnfinishedPauseMarkers();
  if (markers.empty()) {
    return MendOutcome::kNothingToMend;
  }
  ClockStep failure = ClockStep::kFailed;
  const Bus bus = OpenSystemBus(failure);
  if (!bus) {
    return MendOutcome::kCouldNotTurnOn;
  }
  MendOutcome outcome = MendOutcome::kWasOn;
  if (!AutomaticSyncOn(bus.get()).value_or(true)) {
    const int on = 1;
    const int interactive = 1;
    if (CallService(bus.get(), "SetNTP", answerLimit, "bb", on, interactive) != ClockStep::kStepped) {
      return MendOutcome::kCouldNotTurnOn;
    }
    outcome = MendOutcome::kTurnedOn;
  }
  for (const std::string& marker : markers) {
    ::unlink(marker.c_str());
  }
  return outcome;
}

void WaitUntilAutomaticSyncResumed() {
  std::unique_lock lock(pausesMutex);
  pausesEnded.wait(lock, [] { return pausesOpen == 0; });
}

PausedStep StepClockPausingAutomaticSync(const OffsetOncePaused& offset, const std::function<bool()>& stillWanted,
                                         const PauseLimits& limits) {
  ClockStep failure = ClockStep::kFailed;
  const Bus bus = OpenSystemBus(failure);
  if (!bus) {
    return {failure, true};
  }
  // Counted from before the call: a window closed while its password
  // dialog shows still waits to turn synchronisation back on.
  const PauseRecord record;
  const PauseMarker marker;
  const int off = 0;
  const int on = 1;
  const int interactive = 1;
  Trace("pause-requested");
  const ClockStep paused = CallService(bus.get(), "SetNTP", limits.answerLimit, "bb", off, interactive);
  if (paused != ClockStep::kStepped) {
    // A pause refused or unanswered (the real service answers NoReply while
    // its password is still being asked) may or may not have been carried
    // out: the service's own property says which, with no password. Where
    // it cannot be read, a refusal is taken to have changed nothing and an
    // unanswered call to have been carried out.
    const std::optional<bool> on = AutomaticSyncOn(bus.get());
    if (on.value_or(paused != ClockStep::kNoAnswer)) {
      marker.Remove();
      Trace("pause-not-taken");
      return {paused, true, false};
    }
  }

  ClockStep step = paused;
  if (paused == ClockStep::kStepped) {
    // The service answers before its NTP unit has stopped, and refuses
    // SetTime until it has: wait for it to say so, then retry a refusal.
    auto deadline = std::chrono::steady_clock::now() + limits.settleLimit;
    while (AutomaticSyncOn(bus.get()).value_or(false) &&
           std::chrono::steady_clock::now() < deadline && stillWanted()) {
      std::this_thread::sleep_for(limits.retryInterval);
    }
    step = ClockStep::kCancelled;
    // Measured only now: whatever set the clock before the pause took
    // effect is in it.
    const std::optional<ClockOffset> measured = stillWanted() ? offset() : std::nullopt;
    const auto microseconds = std::chrono::round<std::chrono::microseconds>(measured.value_or(ClockOffset{}));
    const int relative = 1;
    // The measurement took its own time: the refusals the unit's turn
    // brings are waited out from here.
    deadline = std::max(deadline, std::chrono::steady_clock::now() + limits.settleLimit / 2);
    while (measured && stillWanted()) {
      Trace("step-requested");
      step = CallService(bus.get(), "SetTime", limits.answerLimit, "xbb",
                         static_cast<std::int64_t>(microseconds.count()), relative, interactive);
      if (step != ClockStep::kAutomaticSyncEnabled || std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(limits.retryInterval);
    }
  }

  Trace("resume-requested");
  const ClockStep resumed = CallService(bus.get(), "SetNTP", limits.answerLimit, "bb", on, interactive);
  // Left in place where it is still off: the next start tries again.
  if (resumed == ClockStep::kStepped) {
    marker.Remove();
  }
  Trace("resume-answered");
  return {step, resumed == ClockStep::kStepped, true};
}

ClockStep StepClockThroughTimeService(ClockOffset offset, std::chrono::microseconds answerLimit) {
  // The bus is reached only here, at the first clock setting that needs it,
  // so start-up costs nothing for it.
  ClockStep failure = ClockStep::kFailed;
  const Bus bus = OpenSystemBus(failure);
  if (!bus) {
    return failure;
  }
  const auto microseconds = std::chrono::round<std::chrono::microseconds>(offset);
  const int relative = 1;
  const int interactive = 1;
  return CallService(bus.get(), "SetTime", answerLimit, "xbb",
                     static_cast<std::int64_t>(microseconds.count()), relative, interactive);
}

}  // namespace quorix::platform
