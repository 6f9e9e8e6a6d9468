#pragma once
// HEAD requests over HTTPS to one address of a web server, on one
// kept-alive connection, for the time its Date header says: the server's
// certificate verified against the system's trust store for the host's
// name, as for NTS's key exchange. There is no way to skip the
// verification. Each answer is stamped with this computer's clock as the
// request left and as the answer's header came in, which is all a Date
// header's time can be measured against.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/tls_client.h"

namespace quorix::platform {

// One HEAD request's answer, as its header came.
struct HeadAnswer {
  ClockReading sent{};     // this computer's clock just before the request was handed to TLS
  ClockReading arrived{};  // and as the end of the answer's header was read
  BootClock::time_point taken{};
  int status = 0;
  std::string date;      // the Date header's value; empty where there is none
  std::string location;  // a redirect's Location; empty where there is none
  // The header was not an HTTP/1.x answer's header (what it was not, a log text).
  const char* malformed = nullptr;
};

// A web proxy that takes CONNECT (RFC 9110, 9.3.6), as company networks
// require for HTTPS.
struct WebProxy {
  std::string host;
  std::uint16_t port = 0;
};

struct HttpsDateRequest {
  // Through the proxy, where there is one: the proxy looks the host up,
  // and the address is not used.
  std::optional<WebProxy> proxy;
  IpAddress address{};
  std::uint16_t port = 443;
  // The name the certificate must carry, sent in the handshake (SNI) and in
  // each request's Host header.
  std::string host;
  // For the whole of it: the connection, the handshake and every request.
  std::chrono::milliseconds limit{6000};
  // The time the certificate must be valid at, in seconds since 1970.
  std::function<std::int64_t()> verificationTime;
  std::function<ClockReading()> readClock = ReadRealtimeClock;
  std::function<BootClock::time_point()> bootClockNow = BootClock::now;
  // Asked after each answer: when, by readClock, to send the next request
  // on the same connection; none ends the exchange.
  std::function<std::optional<ClockReading>(const std::vector<HeadAnswer>& answers)> nextRequestAt;
  // Looked at while waiting: true ends the exchange at once.
  std::function<bool()> cancelled = [] { return false; };
};

struct HttpsDateResult {
  // kNone where at least one answer came; the failure that ended the
  // exchange before any did otherwise (kFailed too where the server closed
  // the connection before its first answer).
  TlsFailure failure = TlsFailure::kFailed;
  std::vector<HeadAnswer> answers;
  // kProxyRefused: the proxy's status line, as it came.
  std::string proxyStatus;
};

HttpsDateResult AskDatesOverHttps(const HttpsDateRequest& request);

}  // namespace quorix::platform
