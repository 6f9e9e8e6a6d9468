#include "time_service.h"

#include <systemd/sd-bus.h>

#include <ctime>
#include <memory>

namespace quorix::platform {
namespace {

struct BusClose {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

std::chrono::microseconds RealtimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec) +
         std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

bool SetClockThroughTimeService(ClockInstant instant, std::chrono::microseconds answerLimit) {
  // The bus is reached only here, at the first clock setting that needs it,
  // so start-up costs nothing for it.
  sd_bus* rawBus = nullptr;
  if (sd_bus_open_system(&rawBus) < 0) {
    return false;
  }
  const std::unique_ptr<sd_bus, BusClose> bus(rawBus);
  sd_bus_set_allow_interactive_authorization(bus.get(), 1);

  sd_bus_message* rawCall = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.timedate1",
                                     "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                     "SetTime") < 0) {
    return false;
  }
  const std::unique_ptr<sd_bus_message, MessageUnref> call(rawCall);

  const auto difference =
      std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()) -
      RealtimeNow();
  const int relative = 1;
  const int interactive = 1;
  if (sd_bus_message_append(call.get(), "xbb", static_cast<std::int64_t>(difference.count()),
                            relative, interactive) < 0) {
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result =
      sd_bus_call(bus.get(), call.get(), static_cast<std::uint64_t>(answerLimit.count()), &error,
                  nullptr);
  sd_bus_error_free(&error);
  return result >= 0;
}

}  // namespace quorix::platform
