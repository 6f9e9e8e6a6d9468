#pragma once
// NTS's key exchange as one step of an attempt, and the check of the reply
// it leads to: the records of sync/nts.h carried by the TLS layer of
// platform/, and the keys it yields used with platform/'s cipher.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/tls_client.h"
#include "sync/nts.h"

namespace quorix::sync {

using TlsExchange = std::function<platform::TlsResult(const platform::TlsRequest&)>;

// What a key exchange agreed: where to send the NTP request, the cookie to
// send with it, and the keys for each direction.
struct NtsAgreement {
  std::string keyExchangeHost;  // the name the certificate was checked for
  platform::IpAddress keyExchangeAddress{};  // where the key exchange was made
  // The NTP server the key-exchange server named; where it named none, the
  // request goes to the address the key exchange was made with.
  std::optional<std::string> server;
  std::optional<std::uint16_t> port;  // the server's own, where it named one
  Bytes cookie;
  platform::SecretBytes clientToServerKey;
  platform::SecretBytes serverToClientKey;
};

enum class NtsFailure {
  kLookupFailed,  // the key-exchange server's name; NtsLookupOutcome says why
  kUntrustedIssuer,
  kWrongName,
  kNotValidNow,
  kNoConnection,
  kTimedOut,
  kRefused,
  kNoCommonProtocol,  // no TLS 1.3, no ALPN ntske/1, or no NTPv4
  kNoCommonAlgorithm,
  kBadAnswer,
  kNotAuthenticated,
  kNtsRefusal,  // the kiss code NTSN
  kNoLibrary,   // libquorix-crypto could not be loaded
};

struct KeyExchangeLimits {
  std::chrono::milliseconds whole{3000};   // for all of it, the lookup included
  std::chrono::milliseconds lookup{3000};  // for the lookup of the host alone
};

// What a failed key exchange can tell beyond its NtsFailure.
struct KeyExchangeTrouble {
  platform::LookupOutcome lookup = platform::LookupOutcome::kFound;  // why the lookup failed
  std::vector<platform::IpAddress> tried;  // the addresses a connection was tried with
};

// verificationTime is the time the server's certificate must be valid at:
// this computer's clock, or a time others vouch for. Where it fails,
// trouble says what was tried.
std::variant<NtsAgreement, NtsFailure> AgreeNtsKeys(const NtsEntry& entry, const TlsExchange& exchange,
                                                   const KeyExchangeLimits& limits,
                                                   const std::function<std::int64_t()>& verificationTime,
                                                   KeyExchangeTrouble* trouble = nullptr);

// The request with NTS's fields; no result when the cipher fails.
std::optional<Bytes> BuildAuthenticatedRequest(const NtpPacket& header, const NtsAgreement& agreement,
                                               std::span<const std::uint8_t> uniqueId);

// Nothing when the reply is this request's, authenticated with the
// server's key; otherwise why not.
std::optional<NtsFailure> CheckAuthenticatedReply(std::span<const std::uint8_t> datagram,
                                                  const NtsAgreement& agreement,
                                                  std::span<const std::uint8_t> uniqueId);

}  // namespace quorix::sync
