#include "tls_client.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string_view>

#include "platform/descriptor.h"

namespace quorix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The largest answer a key exchange needs: a few cookies of some hundred
// bytes each.
constexpr std::size_t kLargestAnswerBytes = 64 * 1024;

// The session and its credentials, released on every way out.
class Session {
 public:
  Session() {
    if (gnutls_certificate_allocate_credentials(&credentials_) != 0) {
      credentials_ = nullptr;
      return;
    }
    // No session tickets: each exchange stands alone, and a ticket would
    // only be a secret kept for nothing.
    if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK | GNUTLS_NO_TICKETS) != 0) {
      session_ = nullptr;
    }
  }
  ~Session() {
    if (session_ != nullptr) gnutls_deinit(session_);
    if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return session_ != nullptr && credentials_ != nullptr; }
  gnutls_session_t get() const { return session_; }
  gnutls_certificate_credentials_t credentials() const { return credentials_; }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
  gnutls_session_t session_ = nullptr;
};

// GnuTLS reads the time for its certificate checks through one function
// for the whole process; each exchange says on its own thread which time
// that is.
thread_local const std::function<std::int64_t()>* verificationTime = nullptr;

time_t VerificationTime(time_t* stored) {
  const time_t now = verificationTime != nullptr && *verificationTime
                         ? static_cast<time_t>((*verificationTime)())
                         : ::time(nullptr);
  if (stored != nullptr) {
    *stored = now;
  }
  return now;
}

class VerificationTimeScope {
 public:
  explicit VerificationTimeScope(const std::function<std::int64_t()>& time) {
    static const bool installed = [] {
      gnutls_global_set_time_function(VerificationTime);
      return true;
    }();
    (void)installed;
    verificationTime = &time;
  }
  ~VerificationTimeScope() { verificationTime = nullptr; }
  VerificationTimeScope(const VerificationTimeScope&) = delete;
  VerificationTimeScope& operator=(const VerificationTimeScope&) = delete;
};

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Waits until the descriptor is ready as asked; false at the deadline.
bool AwaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    return ready > 0;
  }
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// A TCP connection to the first of the addresses that accepts one, in the
// order the system prefers them.
TlsFailure Connect(const std::vector<IpAddress>& addresses, std::uint16_t port,
                   Clock::time_point deadline, Descriptor& connection, IpAddress& peer,
                   std::vector<IpAddress>& tried) {
  TlsFailure failure = TlsFailure::kNoConnection;
  for (const IpAddress& address : addresses) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(AddressText(address).c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      continue;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> entry(found, &::freeaddrinfo);
    connection.reset(::socket(entry->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.get() < 0) {
      continue;
    }
    peer = address;
    tried.push_back(address);
    if (::connect(connection.get(), entry->ai_addr, entry->ai_addrlen) == 0) {
      failure = TlsFailure::kNone;
      break;
    }
    if (errno != EINPROGRESS) {
      continue;
    }
    if (!AwaitReady(connection.get(), POLLOUT, deadline)) {
      failure = TlsFailure::kTimedOut;
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
      failure = TlsFailure::kNone;
      break;
    }
  }
  if (failure != TlsFailure::kNone) {
    connection.reset(-1);
  }
  return failure;
}

// What a failed verification means to the user, the most telling first.
TlsFailure VerificationFailure(unsigned status) {
  if ((status & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA)) != 0) {
    return TlsFailure::kUntrustedIssuer;
  }
  if ((status & GNUTLS_CERT_UNEXPECTED_OWNER) != 0) {
    return TlsFailure::kWrongName;
  }
  if ((status & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) != 0) {
    return TlsFailure::kNotValidNow;
  }
  return TlsFailure::kFailed;
}

// Runs a non-blocking GnuTLS call until it completes, waiting for the
// socket in the direction GnuTLS asks; GNUTLS_E_AGAIN at the deadline.
template <typename Call>
int UntilDone(gnutls_session_t session, int fd, Clock::time_point deadline, Call call) {
  for (;;) {
    const int result = call();
    if (result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED) {
      return result;
    }
    const short events = gnutls_record_get_direction(session) == 1 ? POLLOUT : POLLIN;
    if (!AwaitReady(fd, events, deadline)) {
      return GNUTLS_E_AGAIN;
    }
  }
}

}  // namespace

TlsResult ExchangeOverTls(const TlsRequest& request) {
  TlsResult result;
  const auto deadline = Clock::now() + request.limit;
  // The lookup counts within the limit, and has a limit of its own: a name
  // server that does not answer would otherwise hold the exchange for the
  // resolver's retries.
  const HostLookup lookup =
      DefaultSockets().LookupHost(request.host, std::min(request.lookupLimit, request.limit));
  if (lookup.outcome != LookupOutcome::kFound) {
    result.failure = TlsFailure::kLookupFailed;
    result.lookup = lookup.outcome;
    return result;
  }
  Descriptor connection;
  result.failure = Connect(lookup.addresses, request.port, deadline, connection, result.peer, result.tried);
  if (result.failure != TlsFailure::kNone) {
    return result;
  }
  result.failure = TlsFailure::kFailed;

  const VerificationTimeScope verifyAt(request.verificationTime);
  Session tls;
  if (!tls.ok() || gnutls_certificate_set_x509_system_trust(tls.credentials()) < 0 ||
      gnutls_priority_set_direct(tls.get(), "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr) != 0 ||
      gnutls_credentials_set(tls.get(), GNUTLS_CRD_CERTIFICATE, tls.credentials()) != 0) {
    return result;
  }
  // A name goes in the handshake (SNI); an address may not (RFC 6066).
  if (!IsAddressLiteral(request.host) &&
      gnutls_server_name_set(tls.get(), GNUTLS_NAME_DNS, request.host.data(), request.host.size()) != 0) {
    return result;
  }
  // The chain up to the system's trust store, and the host's name in it.
  gnutls_session_set_verify_cert(tls.get(), request.host.c_str(), 0);
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(request.alpn.data())),
                          static_cast<unsigned>(request.alpn.size())};
  if (gnutls_alpn_set_protocols(tls.get(), &protocol, 1, GNUTLS_ALPN_MANDATORY) != 0) {
    return result;
  }
  gnutls_transport_set_int(tls.get(), connection.get());

  const int handshake =
      UntilDone(tls.get(), connection.get(), deadline, [&] { return gnutls_handshake(tls.get()); });
  if (handshake == GNUTLS_E_AGAIN) {
    result.failure = TlsFailure::kTimedOut;
    return result;
  }
  if (handshake == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
    result.failure = VerificationFailure(gnutls_session_get_verify_cert_status(tls.get()));
    return result;
  }
  if (handshake == GNUTLS_E_FATAL_ALERT_RECEIVED) {
    // A server of TLS 1.2 only refuses 1.3 so; one that knows ALPN but not
    // the protocol asked for says so.
    const gnutls_alert_description_t alert = gnutls_alert_get(tls.get());
    if (alert == GNUTLS_A_PROTOCOL_VERSION || alert == GNUTLS_A_NO_APPLICATION_PROTOCOL ||
        alert == GNUTLS_A_HANDSHAKE_FAILURE) {
      result.failure = TlsFailure::kNoCommonProtocol;
    }
    return result;
  }
  if (handshake == GNUTLS_E_UNSUPPORTED_VERSION_PACKET) {
    result.failure = TlsFailure::kNoCommonProtocol;
    return result;
  }
  if (handshake < 0) {
    return result;
  }
  // Both checked here: GNUTLS_ALPN_MANDATORY does not make a client refuse
  // a server that selects no protocol.
  gnutls_datum_t selected{};
  if (gnutls_protocol_get_version(tls.get()) != GNUTLS_TLS1_3 ||
      gnutls_alpn_get_selected_protocol(tls.get(), &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != request.alpn) {
    result.failure = TlsFailure::kNoCommonProtocol;
    return result;
  }

  std::size_t sent = 0;
  while (sent < request.message.size()) {
    const auto wrote = UntilDone(tls.get(), connection.get(), deadline, [&] {
      return static_cast<int>(gnutls_record_send(tls.get(), request.message.data() + sent,
                                                 request.message.size() - sent));
    });
    if (wrote == GNUTLS_E_AGAIN) {
      result.failure = TlsFailure::kTimedOut;
      return result;
    }
    if (wrote <= 0) {
      return result;
    }
    sent += static_cast<std::size_t>(wrote);
  }

  std::uint8_t buffer[4096];
  while (!request.answerIsWhole(result.answer)) {
    const auto got = UntilDone(tls.get(), connection.get(), deadline, [&] {
      return static_cast<int>(gnutls_record_recv(tls.get(), buffer, sizeof buffer));
    });
    if (got == GNUTLS_E_AGAIN) {
      result.failure = TlsFailure::kTimedOut;
      return result;
    }
    if (got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION) {
      break;  // closed: the caller reads what came
    }
    if (got < 0 || result.answer.size() + static_cast<std::size_t>(got) > kLargestAnswerBytes) {
      return result;
    }
    result.answer.insert(result.answer.end(), buffer, buffer + got);
  }

  for (const auto& context : request.exporterContexts) {
    SecretBytes key(request.keyBytes);
    if (gnutls_prf_rfc5705(tls.get(), request.exporterLabel.size(), request.exporterLabel.data(),
                           context.size(), reinterpret_cast<const char*>(context.data()),
                           key.size(), reinterpret_cast<char*>(key.data())) != 0) {
      return result;
    }
    result.keys.push_back(std::move(key));
  }
  // Said, not waited for: the answer is all that was needed.
  gnutls_bye(tls.get(), GNUTLS_SHUT_WR);
  result.failure = TlsFailure::kNone;
  return result;
}

}  // namespace quorix::platform
