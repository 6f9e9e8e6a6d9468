#pragma once
// The pieces of a GnuTLS client session that every exchange over TLS of
// this library shares: the session with its credentials, the time its
// certificate checks read, waiting on a non-blocking socket, and what a
// failed verification means. Inside libquorix-crypto only.

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/tls_client.h"

namespace quorix::platform::tls {

using Clock = std::chrono::steady_clock;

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
inline thread_local const std::function<std::int64_t()>* verificationTime = nullptr;

inline time_t VerificationTime(time_t* stored) {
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

inline int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Waits until the descriptor is ready as asked; false at the deadline.
inline bool AwaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    return ready > 0;
  }
}

inline bool IsAddressLiteral(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// What a failed verification means to the user, the most telling first.
inline TlsFailure VerificationFailure(unsigned status) {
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

// A TCP connection to the first of the addresses that accepts one, in the
// order the system prefers them.
inline TlsFailure Connect(const std::vector<IpAddress>& addresses, std::uint16_t port,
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

// The session ready for a handshake: the system's trust store, the
// priorities given (GnuTLS's defaults where none), the credentials.
inline bool Prepare(const Session& tls, const char* priorities) {
  return tls.ok() && gnutls_certificate_set_x509_system_trust(tls.credentials()) >= 0 &&
         (priorities != nullptr ? gnutls_priority_set_direct(tls.get(), priorities, nullptr)
                                : gnutls_set_default_priority(tls.get())) == 0 &&
         gnutls_credentials_set(tls.get(), GNUTLS_CRD_CERTIFICATE, tls.credentials()) == 0;
}

// The host's name in the handshake (SNI; an address may not go there, RFC
// 6066) and the chain up to the system's trust store checked for it.
inline bool NameAndVerify(gnutls_session_t session, const std::string& host) {
  if (!IsAddressLiteral(host) && gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size()) != 0) {
    return false;
  }
  gnutls_session_set_verify_cert(session, host.c_str(), 0);
  return true;
}

// The handshake on the connection; where it timed out or the certificate
// did not verify, failure says which (kNone otherwise), and the caller
// reads any other error from the result.
inline int Handshake(gnutls_session_t session, int fd, Clock::time_point deadline, TlsFailure& failure) {
  gnutls_transport_set_int(session, fd);
  const int handshake = UntilDone(session, fd, deadline, [&] { return gnutls_handshake(session); });
  failure = handshake == GNUTLS_E_AGAIN ? TlsFailure::kTimedOut
            : handshake == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR
                ? VerificationFailure(gnutls_session_get_verify_cert_status(session))
                : TlsFailure::kNone;
  return handshake;
}

}  // namespace quorix::platform::tls
