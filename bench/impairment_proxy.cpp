// A UDP proxy that plays a network: each datagram is lost, or delayed by a
// fixed time plus a queue's exponential wait, each direction apart, and
// never changed. Its fates come from one seeded generator, so that every
// client's run i meets the same ones. Prints "ready" once listening; runs
// until SIGTERM.
//   impairment_proxy SEED LOSS_OUT LOSS_BACK DELAY_OUT_MS DELAY_BACK_MS
//                    QUEUE_OUT_MS QUEUE_BACK_MS FRONT=BACK...
// FRONT and BACK are IPv4 ADDRESS:PORT; the client asks FRONT, the server
// listens on BACK. LOSS is a share (0.1); QUEUE is the exponential wait's
// mean, 0 for none.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopped = 0;
void Stop(int) { stopped = 1; }

bool ParseEndpoint(const std::string& text, sockaddr_in& address) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    return false;
  }
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
  return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) == 1;
}

struct Route {
  int front = -1;     // where the client's requests come in, and replies go out
  int upstream = -1;  // where requests go on to the server, and replies come in
  sockaddr_in server{};
  sockaddr_in client{};
};

struct Direction {
  double loss = 0;
  std::chrono::nanoseconds delay{};
  double queueMeanMilliseconds = 0;
};

struct Pending {
  Clock::time_point due;
  int socket;
  sockaddr_in to;
  std::vector<char> bytes;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::fprintf(stderr,
                 "usage: %s SEED LOSS_OUT LOSS_BACK DELAY_OUT_MS DELAY_BACK_MS QUEUE_OUT_MS QUEUE_BACK_MS "
                 "FRONT=BACK...\n",
                 argv[0]);
    return 2;
  }
  std::mt19937_64 fates(std::strtoull(argv[1], nullptr, 10));
  const auto milliseconds = [](const char* text) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::atof(text) * 1e6));
  };
  const Direction out{std::atof(argv[2]), milliseconds(argv[4]), std::atof(argv[6])};
  const Direction back{std::atof(argv[3]), milliseconds(argv[5]), std::atof(argv[7])};
  std::vector<Route> routes;
  for (int i = 8; i < argc; ++i) {
    const std::string mapping = argv[i];
    const auto equals = mapping.find('=');
    sockaddr_in front{};
    Route route;
    if (equals == std::string::npos || !ParseEndpoint(mapping.substr(0, equals), front) ||
        !ParseEndpoint(mapping.substr(equals + 1), route.server)) {
      std::fprintf(stderr, "not FRONT=BACK: %s\n", argv[i]);
      return 2;
    }
    route.front = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    route.upstream = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (::bind(route.front, reinterpret_cast<const sockaddr*>(&front), sizeof front) != 0) {
      std::perror(mapping.c_str());
      return 1;
    }
    routes.push_back(route);
  }
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  std::printf("ready\n");
  std::fflush(stdout);

  // Each datagram's fate: lost, or the time it spends on the way.
  const auto fate = [&fates](const Direction& direction) -> std::optional<std::chrono::nanoseconds> {
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const bool lost = share(fates) < direction.loss;
    std::chrono::nanoseconds wait = direction.delay;
    if (direction.queueMeanMilliseconds > 0) {
      std::exponential_distribution<double> queue(1.0 / direction.queueMeanMilliseconds);
      wait += std::chrono::nanoseconds(static_cast<std::int64_t>(queue(fates) * 1e6));
    }
    if (lost) {
      return std::nullopt;
    }
    return wait;
  };

  std::vector<Pending> pending;
  std::vector<pollfd> watched;
  for (const Route& route : routes) {
    watched.push_back({route.front, POLLIN, 0});
    watched.push_back({route.upstream, POLLIN, 0});
  }
  while (!stopped) {
    Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);
    for (const Pending& p : pending) {
      wake = std::min(wake, p.due);
    }
    const auto left = std::max(wake - Clock::now(), Clock::duration::zero());
    const timespec timeout{static_cast<time_t>(left / std::chrono::seconds(1)),
                           static_cast<long>((left % std::chrono::seconds(1)) / std::chrono::nanoseconds(1))};
    if (::ppoll(watched.data(), watched.size(), &timeout, nullptr) < 0 && errno != EINTR) {
      return 1;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) {
        continue;
      }
      Route& route = routes[i / 2];
      const bool fromClient = i % 2 == 0;
      std::vector<char> bytes(65536);
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t received =
          ::recvfrom(watched[i].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (received < 0) {
        continue;
      }
      bytes.resize(static_cast<std::size_t>(received));
      if (fromClient) {
        route.client = from;
      }
      const auto wait = fate(fromClient ? out : back);
      if (!wait) {
        continue;
      }
      pending.push_back({Clock::now() + *wait, fromClient ? route.upstream : route.front,
                         fromClient ? route.server : route.client, std::move(bytes)});
    }
    const Clock::time_point now = Clock::now();
    for (auto p = pending.begin(); p != pending.end();) {
      if (p->due <= now) {
        ::sendto(p->socket, p->bytes.data(), p->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p->to),
                 sizeof p->to);
        p = pending.erase(p);
      } else {
        ++p;
      }
    }
  }
  return 0;
}
