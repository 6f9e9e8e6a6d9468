#pragma once
// All that an nts:// entry adds to an attempt, behind one entry: keys
// agreed with the key-exchange server (NTS, RFC 8915), with a detour to
// the trusted Roughtime servers where the server's certificate cannot be
// checked at this computer's time; then the request sealed and the reply
// opened with those keys.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "sync/nts_exchange.h"
#include "sync/roughtime_list.h"
#include "sync/roughtime_query.h"

namespace quorix::sync {

struct AuthenticationServices {
  TlsExchange exchangeOverTls = platform::ExchangeOverTls;
  platform::SocketApi* sockets = &platform::DefaultSockets();
  // This computer's clock, for the certificate's validity and Roughtime's
  // answers alike.
  std::function<platform::ClockReading()> readClock = platform::ReadRealtimeClock;
  // The Roughtime servers trusted to vouch for the time; read only when
  // they are needed.
  std::function<RoughtimeList()> roughtimeServers = [] { return RoughtimeList{}; };
  std::function<bool()> cancelled = [] { return false; };
};

struct AuthenticationLimits {
  KeyExchangeLimits keyExchange;
  RoughtimeSettings roughtime;
};

// What the Roughtime servers said, where they were asked.
struct RoughtimeDetour {
  bool taken = false;
  std::vector<RoughtimeListProblem> listProblems;
  RoughtimeVerdict verdict;
  std::int64_t vouchedTime = 0;  // seconds since 1970: the time the certificate was checked at
};

struct AuthenticationFailure {
  NtsFailure failure = NtsFailure::kBadAnswer;
  KeyExchangeTrouble trouble;  // the lookup's outcome for kLookupFailed; the addresses tried
};

class AuthenticatedTime {
 public:
  // The key exchange, and the detour where it is needed; detour says what
  // Roughtime said whatever the outcome.
  static std::variant<AuthenticatedTime, AuthenticationFailure> Start(const NtsEntry& entry,
                                                                       const AuthenticationServices& services,
                                                                       const AuthenticationLimits& limits,
                                                                       RoughtimeDetour& detour);

  const NtsAgreement& agreement() const { return agreement_; }

  struct SealedRequest {
    Bytes bytes;
    Bytes uniqueId;  // what its reply must carry back
  };
  // The request for this header, under a Unique Identifier of its own, so
  // that several can be awaited at once; no result when no random bytes or
  // no cipher can be had.
  std::optional<SealedRequest> Seal(const NtpPacket& header) const;

  // Nothing when the datagram is the authenticated reply to the request
  // sealed under that identifier; otherwise why not (kNtsRefusal is the
  // server's own answer).
  std::optional<NtsFailure> Open(std::span<const std::uint8_t> datagram,
                                 std::span<const std::uint8_t> uniqueId) const;

 private:
  explicit AuthenticatedTime(NtsAgreement agreement) : agreement_(std::move(agreement)) {}

  NtsAgreement agreement_;
};

}  // namespace quorix::sync
