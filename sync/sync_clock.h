#pragma once
// One SNTP attempt: ask the server named in the entry text for its time, log
// both clocks and step the local one by the offset between them. An entry
// nts://HOST[:PORT] asks for authenticated time (NTS, RFC 8915): keys are
// agreed with HOST first, and only a reply that proves it came from the
// server they were agreed with sets the clock. Every outcome is a log
// message; the routine returns nothing and throws nothing of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/crt_time.h"
#include "platform/random.h"
#include "platform/sockets.h"
#include "platform/tls_client.h"
#include "sync/nts_exchange.h"

namespace quorix::sync {

struct SyncSettings {
  std::uint16_t serverPort = 123;
  std::uint16_t localPort = 1024;
  std::chrono::milliseconds replyTimeLimit{3000};
  // For the whole of an nts:// entry's key exchange, before the request.
  std::chrono::milliseconds keyExchangeTimeLimit{3000};
};

// The side effects, real by default.
struct SyncServices {
  platform::SocketApi* sockets = &platform::DefaultSockets();
  // CLOCK_REALTIME, for when the request leaves and when the reply arrives
  // where the socket gives no kernel stamp of them.
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  std::function<platform::ClockStep(platform::ClockOffset)> stepClock = platform::StepSystemClock;
  // The unpredictable 64 bits each request carries in its transmit timestamp.
  std::function<std::uint64_t()> requestNonce = platform::RandomUint64;
  // TLS for an nts:// entry's key exchange.
  TlsExchange exchangeOverTls = platform::ExchangeOverTls;
};

// Each call appends one message to the log.
using LogSink = std::function<void(const std::string& message)>;

// The host text the original held: at most this many bytes and a terminator.
inline constexpr std::size_t kHostTextCapacity = 255;

void SyncClock(const std::string& entryText, const LogSink& log,
               const SyncServices& services = {}, const SyncSettings& settings = {});

}  // namespace quorix::sync
