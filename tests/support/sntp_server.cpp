// A loopback SNTP server for the end-to-end test, the screenshots and the
// accuracy benchmark, until stopped. Either it answers every request with
// one fixed transmit time, or it runs a clock AHEAD_SECONDS ahead of this
// machine's across a network that takes ONE_WAY_DELAY_MS each way (the
// yardstick for how well a client takes the round trip out). With
// --no-error it states no error of its own, as a stratum-1 server may.
//   sntp_server ADDRESS PORT NTP_SECONDS
// With --dispersion-ms it states that root dispersion, and with
// --stamps-apart-ms it stamps its transmit time that much further after its
// receive time than it took (half each way, the offset unchanged), so that
// its round trip computes that much shorter, below zero if it likes.
//   sntp_server ADDRESS PORT --ahead AHEAD_SECONDS ONE_WAY_DELAY_MS [--no-error]
//               [--dispersion-ms MS] [--stamps-apart-ms MS]

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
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
  const bool runsAClock = argc >= 6 && std::strcmp(argv[3], "--ahead") == 0;
  bool statesNoError = false;
  long dispersionMs = -1;
  long stampsApartMs = 0;
  bool usable = argc == 4 || runsAClock;
  for (int i = 6; runsAClock && i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-error") == 0) {
      statesNoError = true;
    } else if (std::strcmp(argv[i], "--dispersion-ms") == 0 && i + 1 < argc) {
      dispersionMs = std::atol(argv[++i]);
    } else if (std::strcmp(argv[i], "--stamps-apart-ms") == 0 && i + 1 < argc) {
      stampsApartMs = std::atol(argv[++i]);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr,
                 "usage: %s ADDRESS PORT NTP_SECONDS\n"
                 "       %s ADDRESS PORT --ahead AHEAD_SECONDS ONE_WAY_DELAY_MS [--no-error]\n"
                 "          [--dispersion-ms MS] [--stamps-apart-ms MS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  try {
    quorix::testing::SntpResponder responder(argv[1],
                                             static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (runsAClock) {
      responder.SetClockAhead(std::chrono::nanoseconds(std::llround(std::strtod(argv[4], nullptr) * 1e9)),
                              std::chrono::milliseconds(std::atoll(argv[5])));
      if (statesNoError) {
        responder.StateNoErrorOfItsOwn();
      } else if (dispersionMs >= 0 || stampsApartMs != 0) {
        // A stated root dispersion, and the receive and transmit stamps
        // moved apart by as much either way, the offset they give unchanged.
        const auto dispersion = static_cast<std::uint32_t>(std::max(0L, dispersionMs) * 65536 / 1000);
        const std::int64_t half = stampsApartMs * (std::int64_t{1} << 32) / 2000;
        responder.SetReplyEdit([dispersion, half](std::array<std::uint8_t, 48>& reply) {
          quorix::testing::StateRootDispersion(reply, dispersion);
          quorix::testing::AddToTimestamp(reply, 32, -half);
          quorix::testing::AddToTimestamp(reply, 40, half);
        });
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
