#pragma once
// The time a web server's Date header gives, measured to well below the
// whole second it is written in. An answer whose Date reads D, asked at t1
// and in at t4 by this computer's clock, says the server's clock read D
// (a whole second, rounded down) at some moment of the exchange: the
// offset lies between D - t4 and D + 1 - t1. Each later request is timed
// for the server's next second boundary to fall inside its exchange, by
// the middle of what is left, and the answers' ranges are intersected: a
// few requests bring the width down towards the round trip, and the
// bound told is the range itself, however the requests fell.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/https_client.h"
#include "platform/sockets.h"

namespace quorix::sync {

// An entry asking for the time over HTTPS: https://HOST or
// https://HOST:PORT (443 unless given), HOST a name, an IPv4 address or a
// bracketed IPv6 one; a path after it, "/" alone, is allowed and unused.
struct HttpsEntry {
  std::string host;
  std::uint16_t port = 443;
};
bool IsHttpsEntry(std::string_view text);
// No result when the text starts as one but is not well formed.
std::optional<HttpsEntry> ParseHttpsEntry(std::string_view text);

// Where the true offset (the server's clock less this one's) lies.
struct OffsetRange {
  platform::ClockOffset earliest{};
  platform::ClockOffset latest{};
  std::chrono::nanoseconds Width() const { return latest - earliest; }
  platform::ClockOffset Middle() const { return earliest + Width() / 2; }
};

OffsetRange RangeOfDate(std::int64_t dateSeconds, platform::ClockReading sent, platform::ClockReading arrived);

// What two ranges both allow; none where they share no point.
std::optional<OffsetRange> Overlap(const OffsetRange& a, const OffsetRange& b);

// When to send the next request: the server's next second boundary, as the
// middle of the range puts it, at the middle of an exchange as long as the
// last, and no sooner than leastGap from now.
platform::ClockReading NextRequestTime(const OffsetRange& range, platform::ClockReading now,
                                       std::chrono::nanoseconds roundTrip, std::chrono::nanoseconds leastGap);

struct HttpsTimeSettings {
  // For each address, from the connection to the last answer.
  std::chrono::milliseconds limit{6000};
  // A polite client's handful, never closer than a tenth of a second
  // apart: each waits for the phase of the server's second that halves
  // what is left, later in the same second or in the next.
  int mostRequests = 10;
  std::chrono::milliseconds leastGap{100};
};

// One address's measurement.
struct HttpsAddressTime {
  platform::Endpoint endpoint;
  platform::TlsFailure failure = platform::TlsFailure::kFailed;
  int answers = 0;
  // Where every answer's Date agreed: what they all allow.
  std::optional<OffsetRange> range;
  std::chrono::nanoseconds roundTrip{};  // the shortest exchange
  platform::ClockReading arrived{};      // this computer's clock as the last answer came
  platform::BootClock::time_point taken{};
  // Where the answers came and carry no time to believe, why, in a few
  // English words ("no Date field", "a Date not in a form HTTP allows:
  // ..."); where a redirect led to another host, that host.
  std::string refused;
  std::string redirectedTo;
  std::string proxyStatus;  // where the proxy refused: its status line
};

struct HttpsServices {
  std::function<platform::HttpsDateResult(const platform::HttpsDateRequest&)> askDates =
      platform::AskDatesOverHttps;
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  std::function<platform::BootClock::time_point()> bootClockNow = platform::BootClock::now;
  std::function<std::int64_t()> verificationTime;
  std::function<bool()> cancelled = [] { return false; };
};

// One address of a web server to ask, or the server through the proxy
// (which looks it up: the endpoint is the proxy's).
struct HttpsTarget {
  HttpsEntry entry;
  platform::Endpoint endpoint;
  std::optional<platform::WebProxy> proxy;
};

// The proxy HTTPS to a host goes through, as curl and most programs read
// it: https_proxy (or HTTPS_PROXY), http://HOST:PORT or HOST:PORT (1080
// unless given), unless no_proxy (or NO_PROXY) names the host, a domain
// above it ("example.com" or ".example.com"), or "*". `unreadable` where
// the setting is there and names no proxy this program can use.
struct ProxyChoice {
  std::optional<platform::WebProxy> proxy;
  std::string setting;  // as it was read, for the log
  bool unreadable = false;
};
ProxyChoice ProxyFor(const std::string& host,
                     const std::function<std::optional<std::string>(const char* name)>& environment);

// Every address at once, each on a connection of its own.
std::vector<HttpsAddressTime> MeasureOverHttps(const std::vector<HttpsTarget>& targets,
                                               const HttpsServices& services, const HttpsTimeSettings& settings);

// The web servers asked where NTP gets no answer at all: the user's list
// (~/.config/quorix/https-servers) where there is one, else the
// administrator's (/etc/xdg/quorix/https-servers, as the package installs
// it): one https:// entry a line, "#" starting a comment. Each list
// replaces the others, as the server list does.
std::vector<std::string> HttpsFallbackListPaths();
std::vector<std::string> ReadHttpsFallbackList(const std::vector<std::string>& paths);

}  // namespace quorix::sync
