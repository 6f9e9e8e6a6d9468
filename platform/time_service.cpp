#include "time_service.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

// What a failed call means, from the D-Bus error's name (null when the
// call failed without one) and sd-bus's negative errno.
ClockStep ClockStepForBusError(const char* errorName, int result) {
  // systemd-timedated's refusal while its NTP unit runs.
  if (Named(errorName, "org.freedesktop.timedate1.AutomaticTimeSyncEnabled")) {
    return ClockStep::kAutomaticSyncEnabled;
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

}  // namespace

ClockStep StepClockThroughTimeService(ClockOffset offset, std::chrono::microseconds answerLimit) {
  // The bus is reached only here, at the first clock setting that needs it,
  // so start-up costs nothing for it.
  sd_bus* rawBus = nullptr;
  if (const int opened = sd_bus_open_system(&rawBus); opened < 0) {
    return ClockStepForBusError(nullptr, opened);
  }
  const std::unique_ptr<sd_bus, BusClose> bus(rawBus);
  sd_bus_set_allow_interactive_authorization(bus.get(), 1);

  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.timedate1",
                                     "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                     "SetTime") < 0) {
    return ClockStep::kFailed;
  }
  const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);

  const auto microseconds = std::chrono::round<std::chrono::microseconds>(offset);
  const int relative = 1;
  const int interactive = 1;
  if (sd_bus_message_append(call.get(), "xbb", static_cast<std::int64_t>(microseconds.count()),
                            relative, interactive) < 0) {
    return ClockStep::kFailed;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result =
      sd_bus_call(bus.get(), call.get(), static_cast<std::uint64_t>(answerLimit.count()), &error,
                  nullptr);
  const ClockStep step =
      result >= 0 ? ClockStep::kStepped
                  : ClockStepForBusError(sd_bus_error_is_set(&error) ? error.name : nullptr, result);
  sd_bus_error_free(&error);
  return step;
}

}  // namespace quorix::platform
