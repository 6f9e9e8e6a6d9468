#include "roughtime_query.h"

#include <algorithm>

#include "platform/aead.h"

namespace quorix::sync {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Each answer's time is whole seconds; the wait for it and the second it
// was cut to widen the interval the server vouches for by up to this much.
constexpr nanoseconds kGranularity = seconds(1);

// What a response can be: a few hundred bytes, a long Merkle path at most.
constexpr std::size_t kLargestResponseBytes = 4096;

std::optional<RoughtimeNonce> RandomNonce() {
  const auto bytes = platform::RandomBytes(kRoughtimeNonceBytes);
  if (!bytes) {
    return std::nullopt;
  }
  RoughtimeNonce nonce{};
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  return nonce;
}

}  // namespace

std::string RoughtimeServerName(const RoughtimeServer& server) {
  const bool ipv6 = server.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

RoughtimeVerdict JudgeRoughtimeReadings(const std::vector<TimedRoughtimeReading>& readings,
                                        std::size_t answersNeeded) {
  RoughtimeVerdict verdict;
  verdict.valid = readings.size();
  std::vector<RoughtimeReading> inOrder;
  for (const auto& timed : readings) {
    inOrder.push_back(timed.reading);
  }
  // Causal order first: an answer that came later cannot say an earlier
  // time than an earlier one, radii allowing.
  if (const auto pair = FirstOutOfOrder(inOrder)) {
    verdict.outcome = RoughtimeVerdict::Outcome::kContradicted;
    verdict.contradicting[0] = readings[pair->first].server;
    verdict.contradicting[1] = readings[pair->second].server;
    return verdict;
  }
  // Then each answer as an interval around this computer's clock: they
  // must all overlap.
  nanoseconds low = nanoseconds::min();
  nanoseconds high = nanoseconds::max();
  std::size_t lowFrom = 0;
  std::size_t highFrom = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const nanoseconds offset = seconds(readings[i].reading.midpoint) - readings[i].received.time_since_epoch();
    const nanoseconds radius = seconds(readings[i].reading.radius) + kGranularity;
    if (offset - radius > low) {
      low = offset - radius;
      lowFrom = i;
    }
    if (offset + radius < high) {
      high = offset + radius;
      highFrom = i;
    }
  }
  if (!readings.empty() && low > high) {
    verdict.outcome = RoughtimeVerdict::Outcome::kContradicted;
    verdict.contradicting[0] = readings[std::min(lowFrom, highFrom)].server;
    verdict.contradicting[1] = readings[std::max(lowFrom, highFrom)].server;
    return verdict;
  }
  if (readings.size() < answersNeeded) {
    verdict.outcome = RoughtimeVerdict::Outcome::kTooFew;
    return verdict;
  }
  verdict.outcome = RoughtimeVerdict::Outcome::kAgreed;
  verdict.offset = low + (high - low) / 2;
  verdict.earliest = low;
  verdict.latest = high;
  for (const auto& timed : readings) {
    verdict.vouching.push_back(timed.server);
  }
  return verdict;
}

RoughtimeVerdict AskRoughtimeServers(const std::vector<RoughtimeServer>& servers,
                                     const RoughtimeQueryServices& services,
                                     const RoughtimeSettings& settings) {
  if (servers.empty()) {
    RoughtimeVerdict verdict;
    verdict.outcome = RoughtimeVerdict::Outcome::kNoServers;
    return verdict;
  }
  platform::SocketApi& sockets = *services.sockets;
  const platform::OwnedUdpSocket socket(sockets);
  std::vector<TimedRoughtimeReading> readings;
  std::optional<RoughtimeNonce> nonce = RandomNonce();
  for (const RoughtimeServer& server : servers) {
    if (readings.size() >= settings.answersWanted || socket.handle() == platform::kInvalidSocket || !nonce ||
        services.cancelled()) {
      break;
    }
    const Bytes request = BuildRoughtimeRequest(*nonce, server.key);
    const platform::HostLookup lookup = sockets.LookupHost(server.host, settings.lookupTimeLimit);
    for (const platform::IpAddress& address : lookup.addresses) {
      const platform::Endpoint destination{address, server.port};
      platform::Departures departures;
      if (!sockets.SendTo(socket.handle(), request.data(), request.size(), destination, departures)) {
        continue;  // no route to this address: the next one
      }
      std::optional<RoughtimeReading> reading;
      const platform::AwaitedDatagram answer = platform::AwaitDatagram(
          sockets, socket.handle(), destination, settings.replyTimeLimit, departures, kLargestResponseBytes,
          [&](std::span<const std::uint8_t> response) {
            const auto checked = CheckRoughtimeResponse(request, response, server.key);
            if (const auto* valid = std::get_if<RoughtimeReading>(&checked)) {
              reading = *valid;
              return true;
            }
            return false;
          });
      if (answer.result == platform::WaitResult::kReadable && reading) {
        // Read on the same time line as the verification that follows; a
        // second's precision is all a Roughtime answer has.
        readings.push_back({RoughtimeServerName(server), *reading, services.readClock()});
        // The next request carries this answer in its nonce, so that the
        // order the answers came in can be shown to anyone.
        const auto rand = RandomNonce();
        nonce = rand ? std::optional(ChainedRoughtimeNonce(answer.bytes, *rand)) : std::nullopt;
      }
      break;
    }
  }
  return JudgeRoughtimeReadings(readings, settings.answersNeeded);
}

}  // namespace quorix::sync
