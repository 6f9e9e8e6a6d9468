// A loopback Roughtime server for the benchmark and manual runs, until
// stopped: prints the line of a Roughtime list that names it (its address,
// port and public key, keys made at start) and answers with the true time,
// or LIE_SECONDS off it.
//   roughtime_server ADDRESS [LIE_SECONDS]

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/support/roughtime_responder.h"

namespace {

volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }

std::string Base64(const quorix::sync::RoughtimeKey& key) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < key.size(); at += 3) {
    const std::size_t left = key.size() - at;
    const unsigned bits = key[at] << 16 | (left > 1 ? key[at + 1] << 8 : 0) | (left > 2 ? key[at + 2] : 0);
    text += kAlphabet[bits >> 18 & 63];
    text += kAlphabet[bits >> 12 & 63];
    text += left > 1 ? kAlphabet[bits >> 6 & 63] : '=';
    text += left > 2 ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s ADDRESS [LIE_SECONDS]\n", argv[0]);
    return 2;
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  try {
    quorix::testing::RoughtimeResponder responder(argv[1]);
    if (argc == 3) {
      responder.SetLie(std::chrono::seconds(std::atoll(argv[2])));
    }
    std::printf("%s:%u %s\n", argv[1], responder.port(), Base64(responder.publicKey()).c_str());
    std::fflush(stdout);
    while (!stopped) {
      ::pause();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
