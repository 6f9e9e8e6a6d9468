// An SNTP server whose clock runs a given time ahead of this machine's,
// across a network that takes a given delay each way: the yardstick for how
// well a client takes the round trip out. The right offset is exactly the
// lead; the transmit timestamp alone is one delay short of it.
//   delayed_sntp_server ADDRESS PORT AHEAD_SECONDS ONE_WAY_DELAY_MS

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "tests/support/sntp_responder.h"

namespace {
volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT AHEAD_SECONDS ONE_WAY_DELAY_MS\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  try {
    quorix::testing::SntpResponder responder(argv[1],
                                             static_cast<std::uint16_t>(std::atoi(argv[2])));
    responder.SetClockAhead(std::chrono::seconds(std::atoll(argv[3])),
                            std::chrono::milliseconds(std::atoll(argv[4])));
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopped) {
      ::pause();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "delayed_sntp_server: %s\n", error.what());
    return 1;
  }
  return 0;
}
