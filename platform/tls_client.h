#pragma once
// One request and its answer over TLS 1.3, for NTS's key exchange: TCP to
// each of the host's addresses in turn, the server's certificate verified
// against the system's trust store for the host's name, ALPN, and keys
// exported from the session (RFC 5705). There is no way to skip the
// verification.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace quorix::platform {

struct TlsRequest {
  std::string host;  // looked up, and the name the certificate must carry
  std::uint16_t port = 0;
  std::string alpn;
  std::vector<std::uint8_t> message;
  // Reading stops once this says the answer is whole, or the peer closes.
  std::function<bool(std::span<const std::uint8_t> answer)> answerIsWhole;
  std::string exporterLabel;
  std::vector<std::vector<std::uint8_t>> exporterContexts;  // one key each
  std::size_t keyBytes = 0;
  std::chrono::milliseconds limit{3000};  // for the exchange, from the connection on
  std::chrono::milliseconds lookupLimit{3000};  // for the host's lookup before it
};

enum class TlsFailure {
  kNone,
  kLookupFailed,      // the host's name could not be looked up (TlsResult::lookup says why)
  kNoConnection,      // no address accepted the connection
  kUntrustedIssuer,   // the certificate's issuer is not in the trust store
  kWrongName,         // the certificate is for another name
  kNotValidNow,       // expired, or not yet valid, by this computer's clock
  kTimedOut,
  kFailed,            // any other failure of TLS, ALPN included
};

struct TlsResult {
  TlsFailure failure = TlsFailure::kFailed;
  LookupOutcome lookup = LookupOutcome::kFound;
  std::vector<std::uint8_t> answer;
  std::vector<std::vector<std::uint8_t>> keys;
};

TlsResult ExchangeOverTls(const TlsRequest& request);

}  // namespace quorix::platform
