// Quorix's synchronisation against a server, with the clock left alone:
// prints the step it would have made, in seconds. With a Roughtime list,
// this computer's clock is read YEARS off, every reading alike (the
// kernel's stamps of the requests and replies too), as on a computer whose
// clock really is that far off, so that an nts:// server's certificate is
// checked at the time the list's servers vouch for.
//   quorix_offset HOST [ROUGHTIME_LIST YEARS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "sync/sync_clock.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s HOST [ROUGHTIME_LIST YEARS]\n", argv[0]);
    return 2;
  }
  std::optional<quorix::platform::ClockOffset> step;
  quorix::sync::SyncServices services;
  services.stepClock = [&step](quorix::platform::ClockOffset offset) {
    step = offset;
    return quorix::platform::ClockStep::kStepped;
  };
  // Any question (a far step, as the years-off clock makes) is answered
  // yes: nothing is set, only printed.
  services.confirmPausingAutomaticSync = [](const quorix::sync::StepQuestion&) { return true; };
  const std::chrono::hours off(argc == 4 ? 24 * 365 * std::atoi(argv[3]) : 0);
  quorix::platform::ClockShiftedSockets shifted(quorix::platform::DefaultSockets(), off);
  if (argc == 4) {
    const std::string list = argv[2];
    services.roughtimeServers = [list] { return quorix::sync::ReadRoughtimeListFiles({list}); };
    services.readClock = [off] { return quorix::platform::ReadRealtimeClock() + off; };
    services.sockets = &shifted;
  }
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
