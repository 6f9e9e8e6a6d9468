#pragma once
// Asking the trusted Roughtime servers for the time, one after the other
// with each request's nonce chained to the answer before it, and judging
// whether their signed answers agree well enough to vouch for a time.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "sync/roughtime.h"
#include "sync/roughtime_list.h"

namespace quorix::sync {

struct RoughtimeSettings {
  std::chrono::milliseconds replyTimeLimit{1000};   // for each server
  std::chrono::milliseconds lookupTimeLimit{3000};  // for each server's name
  std::size_t answersWanted = 3;  // asking stops once this many are valid
  std::size_t answersNeeded = 2;  // fewer vouch for nothing
};

struct RoughtimeQueryServices {
  platform::SocketApi* sockets = &platform::DefaultSockets();
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  // True once the attempt is no longer wanted: no further server is asked.
  std::function<bool()> cancelled = [] { return false; };
};

// A valid answer, with this computer's clock when it came.
struct TimedRoughtimeReading {
  std::string server;  // HOST:PORT
  RoughtimeReading reading;
  platform::ClockReading received{};
};

struct RoughtimeVerdict {
  enum class Outcome { kAgreed, kNoServers, kTooFew, kContradicted };
  Outcome outcome = Outcome::kTooFew;
  // The agreed time less this computer's clock, and the interval every
  // answer allows, on the same terms.
  std::chrono::nanoseconds offset{};
  std::chrono::nanoseconds earliest{};
  std::chrono::nanoseconds latest{};
  std::vector<std::string> vouching;  // the servers whose answers agree
  std::string contradicting[2];       // two servers whose answers cannot both be true
  std::size_t valid = 0;              // valid answers
};

// Whether the answers, in the order they came, vouch for one time: enough
// of them, none contradicting another in order or beyond the radii.
RoughtimeVerdict JudgeRoughtimeReadings(const std::vector<TimedRoughtimeReading>& readings,
                                        std::size_t answersNeeded);

RoughtimeVerdict AskRoughtimeServers(const std::vector<RoughtimeServer>& servers,
                                     const RoughtimeQueryServices& services,
                                     const RoughtimeSettings& settings);

// HOST:PORT, an IPv6 address in brackets.
std::string RoughtimeServerName(const RoughtimeServer& server);

}  // namespace quorix::sync
