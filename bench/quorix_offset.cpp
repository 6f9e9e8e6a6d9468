// Quorix's synchronisation against a server, with the clock left alone:
// prints the step it would have made, in seconds.
//   quorix_offset HOST

#include <cstdio>
#include <optional>
#include <string>

#include "sync/sync_clock.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
    return 2;
  }
  std::optional<quorix::platform::ClockOffset> step;
  quorix::sync::SyncServices services;
  services.stepClock = [&step](quorix::platform::ClockOffset offset) {
    step = offset;
    return quorix::platform::ClockStep::kStepped;
  };
  quorix::sync::SyncSettings settings;
  settings.localPort = 0;
  quorix::sync::SyncClock(
      argv[1], [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); },
      services, settings);
  if (!step) {
    return 1;
  }
  std::printf("%+.9f\n", static_cast<double>(step->count()) / 1e9);
  return 0;
}
