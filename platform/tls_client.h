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

#include "platform/secret.h"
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
  // For the whole exchange, the host's lookup included; the lookup alone
  // has at most lookupLimit of it.
  std::chrono::milliseconds limit{3000};
  std::chrono::milliseconds lookupLimit{3000};
  // The time the certificate must be valid at, in seconds since 1970:
  // this computer's clock unless another source vouches for a time.
  std::function<std::int64_t()> verificationTime;
};

enum class TlsFailure {
  kNone,
  kLookupFailed,      // the host's name could not be looked up (TlsResult::lookup says why)
  kNoConnection,      // no address accepted the connection
  kUntrustedIssuer,   // the certificate's issuer is not in the trust store
  kWrongName,         // the certificate is for another name
  kNotValidNow,       // expired, or not yet valid, at the verification time
  kNoCommonProtocol,  // no TLS 1.3, or not the application protocol asked for (ALPN)
  kTimedOut,
  kNoLibrary,         // libquorix-crypto could not be loaded (CryptoLoadError says why)
  kFailed,            // any other failure of TLS
  kNoProxyConnection,  // the proxy could not be reached
  kProxyRefused,       // the proxy answered CONNECT with other than 2xx
};

struct TlsResult {
  TlsFailure failure = TlsFailure::kFailed;
  LookupOutcome lookup = LookupOutcome::kFound;
  std::vector<std::uint8_t> answer;
  std::vector<SecretBytes> keys;
  IpAddress peer{};  // the address that answered
  std::vector<IpAddress> tried;  // every address a connection was tried with, in order
};

TlsResult ExchangeOverTls(const TlsRequest& request);

}  // namespace quorix::platform
