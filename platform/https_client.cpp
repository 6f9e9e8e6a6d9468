#include "https_client.h"

#include <string_view>
#include <thread>

#include "platform/tls_session.h"

namespace quorix::platform {
namespace {

using namespace tls;

// No header of a HEAD answer is anywhere near this long; a server that
// sends more is not answering as HTTP does.
constexpr std::size_t kLargestHeaderBytes = 32 * 1024;

// A wait is cut into steps this long, so that a closed window ends it soon.
constexpr std::chrono::milliseconds kCancelCheck{50};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The status line and the two header fields the time needs. Obsolete line
// folding is not HTTP/1.1 a recipient has to take (RFC 9112, 5.2): such a
// header is refused.
void ReadHeader(std::string_view header, HeadAnswer& answer, bool& closes) {
  const std::size_t lineEnd = header.find("\r\n");
  const std::string_view status = header.substr(0, lineEnd);
  const auto digit = [&status](std::size_t i) { return status[i] >= '0' && status[i] <= '9'; };
  if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || !digit(7) || status[8] != ' ' || !digit(9) ||
      !digit(10) || !digit(11) || (status.size() > 12 && status[12] != ' ')) {
    answer.malformed = "no HTTP/1.x status line";
    return;
  }
  answer.status = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  closes = status[7] == '0';
  std::size_t at = lineEnd + 2;
  int dates = 0;
  while (at < header.size()) {
    std::size_t end = header.find("\r\n", at);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view line = header.substr(at, end - at);
    at = end + 2;
    if (line.empty()) {
      break;
    }
    const std::size_t colon = line.find(':');
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos || colon == 0) {
      answer.malformed = "a header line that is not a field";
      return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (SameWord(name, "date")) {
      answer.date = std::string(value);
      ++dates;
    } else if (SameWord(name, "location")) {
      answer.location = std::string(value);
    } else if (SameWord(name, "connection") && SameWord(value, "close")) {
      closes = true;
    }
  }
  // Two Date fields that may disagree say no one time.
  if (dates > 1) {
    answer.malformed = "two Date fields";
  }
}

class Exchange {
 public:
  Exchange(const HttpsDateRequest& request, gnutls_session_t session, int fd, Clock::time_point deadline)
      : request_(request), session_(session), fd_(fd), deadline_(deadline) {}

  // One request and its answer's header.
  TlsFailure Ask(HeadAnswer& answer, bool& closes) {
    const std::string message = "HEAD / HTTP/1.1\r\nHost: " + HostField() +
                                "\r\nUser-Agent: quorix\r\nAccept: */*\r\nCache-Control: no-cache\r\n\r\n";
    answer.sent = request_.readClock();
    std::size_t sent = 0;
    while (sent < message.size()) {
      const auto wrote = UntilDone(session_, fd_, deadline_, [&] {
        return static_cast<int>(gnutls_record_send(session_, message.data() + sent, message.size() - sent));
      });
      if (wrote == GNUTLS_E_AGAIN) return TlsFailure::kTimedOut;
      if (wrote <= 0) return TlsFailure::kFailed;
      sent += static_cast<std::size_t>(wrote);
    }
    // A HEAD answer has no body, whatever its Content-Length says (RFC
    // 9110, 9.3.2): the header's end is the answer's end.
    for (;;) {
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        answer.arrived = arrivedAt_;
        answer.taken = takenAt_;
        ReadHeader(std::string_view(pending_).substr(0, end + 2), answer, closes);
        pending_.erase(0, end + 4);
        return TlsFailure::kNone;
      }
      if (pending_.size() > kLargestHeaderBytes) {
        return TlsFailure::kFailed;
      }
      char buffer[4096];
      const auto got = UntilDone(session_, fd_, deadline_, [&] {
        return static_cast<int>(gnutls_record_recv(session_, buffer, sizeof buffer));
      });
      if (got == GNUTLS_E_AGAIN) return TlsFailure::kTimedOut;
      if (got <= 0) return TlsFailure::kFailed;
      // The answer is taken as the bytes that end its header arrive: the
      // clock is read at each read, and the last read's stamp is the one kept.
      arrivedAt_ = request_.readClock();
      takenAt_ = request_.bootClockNow();
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  std::string HostField() const {
    const bool ipv6 = request_.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + request_.host + "]" : request_.host;
    if (request_.port != 443) host += ":" + std::to_string(request_.port);
    return host;
  }

  const HttpsDateRequest& request_;
  gnutls_session_t session_;
  int fd_;
  Clock::time_point deadline_;
  std::string pending_;
  ClockReading arrivedAt_{};
  BootClock::time_point takenAt_{};
};

// Waits until the clock reads the time asked for, or the deadline, or a
// cancellation; false where it did not get there.
bool WaitUntil(const HttpsDateRequest& request, ClockReading when, Clock::time_point deadline) {
  for (;;) {
    if (request.cancelled()) return false;
    const auto left = when - request.readClock();
    if (left <= std::chrono::nanoseconds(0)) return true;
    if (Clock::now() + left > deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, kCancelCheck));
  }
}

// A tunnel through the proxy to the host's port, on a connection of its
// own. Nothing of TLS has been said yet, so the proxy's answer is all
// there is to read before the tunnel is the host's.
TlsFailure ConnectThroughProxy(const HttpsDateRequest& request, Clock::time_point deadline, Descriptor& connection,
                               std::string& proxyStatus) {
  const HostLookup lookup = DefaultSockets().LookupHost(
      request.proxy->host, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  IpAddress peer{};
  std::vector<IpAddress> tried;
  if (lookup.outcome != LookupOutcome::kFound ||
      Connect(lookup.addresses, request.proxy->port, deadline, connection, peer, tried) != TlsFailure::kNone) {
    return TlsFailure::kNoProxyConnection;
  }
  const std::string target = (request.host.find(':') != std::string::npos ? "[" + request.host + "]" : request.host) +
                             ":" + std::to_string(request.port);
  const std::string message = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
  std::size_t sent = 0;
  while (sent < message.size()) {
    if (!AwaitReady(connection.get(), POLLOUT, deadline)) return TlsFailure::kTimedOut;
    const ssize_t wrote = ::send(connection.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (wrote <= 0) return TlsFailure::kNoProxyConnection;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    if (answer.size() > kLargestHeaderBytes) return TlsFailure::kProxyRefused;
    if (!AwaitReady(connection.get(), POLLIN, deadline)) return TlsFailure::kTimedOut;
    char buffer[1024];
    const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      proxyStatus = answer.substr(0, answer.find("\r\n"));
      return TlsFailure::kProxyRefused;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  proxyStatus = answer.substr(0, answer.find("\r\n"));
  // "HTTP/1.1 200 Connection established": any 2xx opens the tunnel.
  const bool opened = proxyStatus.size() >= 12 && proxyStatus.compare(0, 5, "HTTP/") == 0 &&
                      proxyStatus.find(' ') != std::string::npos && proxyStatus[proxyStatus.find(' ') + 1] == '2';
  if (!opened) return TlsFailure::kProxyRefused;
  proxyStatus.clear();
  return TlsFailure::kNone;
}

}  // namespace

HttpsDateResult AskDatesOverHttps(const HttpsDateRequest& request) {
  HttpsDateResult result;
  const auto deadline = Clock::now() + request.limit;
  Descriptor connection;
  if (request.proxy) {
    result.failure = ConnectThroughProxy(request, deadline, connection, result.proxyStatus);
  } else {
    IpAddress peer{};
    std::vector<IpAddress> tried;
    result.failure = Connect({request.address}, request.port, deadline, connection, peer, tried);
  }
  if (result.failure != TlsFailure::kNone) {
    return result;
  }
  result.failure = TlsFailure::kFailed;

  const VerificationTimeScope verifyAt(request.verificationTime);
  Session tls;
  if (!Prepare(tls, nullptr) || !NameAndVerify(tls.get(), request.host)) {
    return result;
  }
  TlsFailure refused = TlsFailure::kNone;
  const int handshake = Handshake(tls.get(), connection.get(), deadline, refused);
  if (refused != TlsFailure::kNone) {
    result.failure = refused;
    return result;
  }
  if (handshake == GNUTLS_E_FATAL_ALERT_RECEIVED || handshake == GNUTLS_E_UNSUPPORTED_VERSION_PACKET) {
    result.failure = TlsFailure::kNoCommonProtocol;
    return result;
  }
  if (handshake < 0) {
    return result;
  }

  Exchange exchange(request, tls.get(), connection.get(), deadline);
  for (;;) {
    HeadAnswer answer;
    bool closes = false;
    const TlsFailure failure = exchange.Ask(answer, closes);
    if (failure != TlsFailure::kNone) {
      if (result.answers.empty()) result.failure = failure;
      break;
    }
    result.failure = TlsFailure::kNone;
    result.answers.push_back(std::move(answer));
    if (closes || result.answers.back().malformed != nullptr) {
      break;
    }
    const std::optional<ClockReading> next = request.nextRequestAt(result.answers);
    if (!next || !WaitUntil(request, *next, deadline)) {
      break;
    }
  }
  gnutls_bye(tls.get(), GNUTLS_SHUT_WR);
  return result;
}

}  // namespace quorix::platform
