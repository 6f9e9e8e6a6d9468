#include "https_time.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/crt_time.h"
#include "platform/files.h"
#include "sync/entry_text.h"
#include "sync/http_date.h"

namespace quorix::sync {
namespace {

using std::chrono::nanoseconds;

// Two round trips of slack: once the range is that narrow, a boundary can
// no longer be placed inside it with any gain.
bool NarrowEnough(const OffsetRange& range, nanoseconds roundTrip) {
  return range.Width() <= 2 * roundTrip + std::chrono::milliseconds(2);
}

int YearOf(platform::ClockReading reading) {
  const auto days = std::chrono::floor<std::chrono::days>(reading);
  return static_cast<int>(std::chrono::year_month_day(days).year());
}

// Whether a redirect leads off the host asked: a network's login page
// answers so, and its Date is not the server's.
std::string RedirectHost(const std::string& location) {
  const std::size_t scheme = location.find("://");
  if (scheme == std::string::npos) {
    return {};  // a path on the same host
  }
  const std::size_t start = scheme + 3;
  const std::size_t end = location.find_first_of("/?#", start);
  std::string authority = location.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto parsed = ParseAuthority(authority, 443);
  return parsed ? parsed->host : authority;
}

bool SameHost(std::string a, std::string b) {
  const auto lower = [](std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!text.empty() && text.back() == '.') text.pop_back();
  };
  lower(a);
  lower(b);
  return a == b;
}

// Each answer narrows the range, or says why the address has no time.
class Narrowing {
 public:
  Narrowing(const HttpsEntry& entry, HttpsAddressTime& measured) : entry_(entry), measured_(measured) {}

  // False where the answer ends the address's measurement without a time.
  bool Take(const platform::HeadAnswer& answer) {
    ++measured_.answers;
    if (answer.malformed != nullptr) {
      return Refuse(answer.malformed);
    }
    if (answer.status >= 300 && answer.status < 400 && !answer.location.empty()) {
      const std::string host = RedirectHost(answer.location);
      if (!SameHost(host, entry_.host)) {
        measured_.redirectedTo = host;
        return Refuse("redirected to another host");
      }
    }
    if (answer.date.empty()) {
      return Refuse("no Date field");
    }
    const auto date = ParseHttpDate(answer.date, YearOf(answer.sent));
    if (!date) {
      return Refuse("a Date not in a form HTTP allows: " + answer.date);
    }
    const OffsetRange range = RangeOfDate(*date, answer.sent, answer.arrived);
    const nanoseconds roundTrip = answer.arrived - answer.sent;
    if (measured_.answers == 1 || roundTrip < measured_.roundTrip) {
      measured_.roundTrip = roundTrip;
    }
    measured_.arrived = answer.arrived;
    measured_.taken = answer.taken;
    if (!measured_.range) {
      measured_.range = range;
      return true;
    }
    measured_.range = Overlap(*measured_.range, range);
    if (!measured_.range) {
      // A clock that cannot have read both Dates at those moments was
      // stepped between them, or does not say its own time.
      return Refuse("Date fields that contradict each other");
    }
    return true;
  }

 private:
  bool Refuse(std::string why) {
    measured_.range.reset();
    measured_.refused = std::move(why);
    return false;
  }

  const HttpsEntry& entry_;
  HttpsAddressTime& measured_;
};

HttpsAddressTime MeasureAddress(const HttpsTarget& target, const HttpsServices& services,
                                const HttpsTimeSettings& settings) {
  const HttpsEntry& entry = target.entry;
  const platform::Endpoint& endpoint = target.endpoint;
  HttpsAddressTime measured;
  measured.endpoint = endpoint;
  Narrowing narrowing(entry, measured);
  bool refused = false;
  platform::HttpsDateRequest request;
  request.proxy = target.proxy;
  request.address = endpoint.address;
  request.port = entry.port;
  request.host = entry.host;
  request.limit = settings.limit;
  request.verificationTime = services.verificationTime;
  request.readClock = services.readClock;
  request.bootClockNow = services.bootClockNow;
  request.cancelled = services.cancelled;
  request.nextRequestAt = [&](const std::vector<platform::HeadAnswer>& answers)
      -> std::optional<platform::ClockReading> {
    if (refused || !narrowing.Take(answers.back())) {
      refused = true;
      return std::nullopt;
    }
    if (static_cast<int>(answers.size()) >= settings.mostRequests ||
        NarrowEnough(*measured.range, measured.roundTrip)) {
      return std::nullopt;
    }
    const platform::ClockReading now = services.readClock();
    const platform::ClockReading next =
        NextRequestTime(*measured.range, now, measured.roundTrip, settings.leastGap);
    // One that could not come back within the limit is not sent.
    if (next - answers.front().sent + 2 * measured.roundTrip > settings.limit) {
      return std::nullopt;
    }
    return next;
  };
  const platform::HttpsDateResult result = services.askDates(request);
  measured.failure = result.failure;
  measured.proxyStatus = result.proxyStatus;
  // The last answer is not looked at by nextRequestAt where the exchange
  // ended on it (the server closed, or its header was no HTTP).
  if (!refused && measured.answers < static_cast<int>(result.answers.size())) {
    narrowing.Take(result.answers.back());
  }
  return measured;
}

}  // namespace

bool IsHttpsEntry(std::string_view text) { return HasScheme(text, "https://"); }

std::optional<HttpsEntry> ParseHttpsEntry(std::string_view text) {
  if (!IsHttpsEntry(text)) {
    return std::nullopt;
  }
  text.remove_prefix(8);  // "https://"
  // A trailing "/" is how a browser writes the address; any other path is
  // not what is asked and would only mislead.
  if (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  const auto authority = ParseAuthority(text, 443);
  if (!authority) {
    return std::nullopt;
  }
  return HttpsEntry{authority->host, authority->port};
}

OffsetRange RangeOfDate(std::int64_t dateSeconds, platform::ClockReading sent, platform::ClockReading arrived) {
  // The server read D at some instant s between sent and arrived (by its
  // own clock, sent + offset <= s <= arrived + offset), and D <= s < D + 1.
  const platform::ClockReading date{std::chrono::seconds(dateSeconds)};
  return {date - arrived, date + std::chrono::seconds(1) - sent};
}

std::optional<OffsetRange> Overlap(const OffsetRange& a, const OffsetRange& b) {
  const OffsetRange both{std::max(a.earliest, b.earliest), std::min(a.latest, b.latest)};
  if (both.earliest > both.latest) {
    return std::nullopt;
  }
  return both;
}

platform::ClockReading NextRequestTime(const OffsetRange& range, platform::ClockReading now,
                                       nanoseconds roundTrip, nanoseconds leastGap) {
  // By the middle of the range, the server's clock reads now + middle; its
  // next whole second comes this much later on this computer's clock. The
  // request leaves half a round trip before it, so that the server reads
  // its clock about then, and its Date tells which side of the middle the
  // offset is on.
  const platform::ClockReading earliest = now + leastGap + roundTrip / 2;
  const platform::ClockReading serverThen = earliest + range.Middle();
  const auto boundary = std::chrono::ceil<std::chrono::seconds>(serverThen);
  return platform::ClockReading(boundary) - range.Middle() - roundTrip / 2;
}

std::vector<HttpsAddressTime> MeasureOverHttps(const std::vector<HttpsTarget>& targets,
                                               const HttpsServices& services, const HttpsTimeSettings& settings) {
  std::vector<HttpsAddressTime> measured(targets.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    threads.emplace_back(
        [&, i] { measured[i] = MeasureAddress(targets[i], services, settings); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return measured;
}

ProxyChoice ProxyFor(const std::string& host,
                     const std::function<std::optional<std::string>(const char* name)>& environment) {
  ProxyChoice choice;
  const auto variable = [&environment](const char* lower, const char* upper) {
    std::optional<std::string> value = environment(lower);
    if (!value || value->empty()) value = environment(upper);
    return value && !value->empty() ? value : std::nullopt;
  };
  const std::optional<std::string> setting = variable("https_proxy", "HTTPS_PROXY");
  if (!setting) {
    return choice;
  }
  if (const std::optional<std::string> exempt = variable("no_proxy", "NO_PROXY")) {
    std::string_view rest = *exempt;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string name(NormaliseEntry(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      if (name == "*") return choice;
      if (!name.empty() && name.front() == '.') name.erase(0, 1);
      if (name.empty()) continue;
      const bool within = SameHost(name, host) ||
                          (host.size() > name.size() && host[host.size() - name.size() - 1] == '.' &&
                           SameHost(name, host.substr(host.size() - name.size())));
      if (within) return choice;
    }
  }
  choice.setting = *setting;
  std::string_view text = *setting;
  if (HasScheme(text, "http://")) {
    text.remove_prefix(7);
  } else if (text.find("://") != std::string_view::npos) {
    // A proxy spoken to over TLS, or SOCKS: not what this program speaks.
    choice.unreadable = true;
    return choice;
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const auto authority = ParseAuthority(text, 1080);
  if (!authority) {
    choice.unreadable = true;
    return choice;
  }
  choice.proxy = platform::WebProxy{authority->host, authority->port};
  return choice;
}

std::vector<std::string> HttpsFallbackListPaths() {
  constexpr std::string_view kFile = "/quorix/https-servers";
  std::vector<std::string> paths{platform::UserConfigFolder() + std::string(kFile)};
  for (const std::string& folder : platform::SystemConfigFolders()) {
    paths.push_back(folder + std::string(kFile));
  }
  return paths;
}

std::vector<std::string> ReadHttpsFallbackList(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::ifstream file(path);
    if (!file) {
      continue;
    }
    std::vector<std::string> entries;
    std::string line;
    while (std::getline(file, line)) {
      const std::string entry = NormaliseEntry(line.substr(0, line.find('#')));
      if (ParseHttpsEntry(entry)) {
        entries.push_back(entry);
      }
    }
    return entries;
  }
  return {};
}

}  // namespace quorix::sync
