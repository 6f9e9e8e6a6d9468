// A loopback SNTP server for the end-to-end test, the screenshots and the
// accuracy benchmark, until stopped. Either it answers every request with
// one fixed transmit time, or it runs a clock AHEAD_SECONDS ahead of this
// machine's across a network that takes ONE_WAY_DELAY_MS each way (the
// yardstick for how well a client takes the round trip out). With
// --no-error it states no error of its own, as a stratum-1 server may.
//   sntp_server ADDRESS PORT NTP_SECONDS
//   sntp_server ADDRESS PORT --ahead AHEAD_SECONDS ONE_WAY_DELAY_MS [--no-error]

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "tests/support/sntp_responder.h"

namespace {
volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }
}  // namespace

int main(int argc, char** argv) {
  const bool statesNoError = argc == 7 && std::strcmp(argv[6], "--no-error") == 0;
  const bool runsAClock = (argc == 6 || statesNoError) && std::strcmp(argv[3], "--ahead") == 0;
  if (argc != 4 && !runsAClock) {
    std::fprintf(stderr,
                 "usage: %s ADDRESS PORT NTP_SECONDS\n"
                 "       %s ADDRESS PORT --ahead AHEAD_SECONDS ONE_WAY_DELAY_MS [--no-error]\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  try {
    quorix::testing::SntpResponder responder(argv[1],
                                             static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (runsAClock) {
      responder.SetClockAhead(std::chrono::seconds(std::atoll(argv[4])),
                              std::chrono::milliseconds(std::atoll(argv[5])));
      if (statesNoError) {
        responder.StateNoErrorOfItsOwn();
      }
    } else {
      responder.SetTransmit(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopped) {
      ::pause();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "sntp_server: %s\n", error.what());
    return 1;
  }
  return 0;
}
