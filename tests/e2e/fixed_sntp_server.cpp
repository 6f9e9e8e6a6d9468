// An SNTP server for the end-to-end test: answers every request on the given
// loopback address and port with one fixed transmit time, until stopped.
//   fixed_sntp_server ADDRESS PORT NTP_SECONDS

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "tests/support/sntp_responder.h"

namespace {
volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT NTP_SECONDS\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  try {
    quorix::testing::SntpResponder responder(argv[1],
                                             static_cast<std::uint16_t>(std::atoi(argv[2])));
    responder.SetTransmit(static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stopped) {
      ::pause();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fixed_sntp_server: %s\n", error.what());
    return 1;
  }
  return 0;
}
