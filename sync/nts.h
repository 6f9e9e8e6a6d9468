#pragma once
// Network Time Security (RFC 8915): the key exchange's records and the NTP
// extension fields that carry its cookie and authenticator. Pure functions
// over bytes: what the network sends is read here and nowhere else, with no
// socket, TLS or cipher in sight.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/ntp_packet.h"

namespace quorix::sync {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kNtsKeyExchangePort = 4460;
inline constexpr std::string_view kNtsAlpn = "ntske/1";
inline constexpr std::string_view kNtsExporterLabel = "EXPORTER-network-time-security";
inline constexpr std::uint16_t kNextProtocolNtpv4 = 0;
inline constexpr std::uint16_t kAeadAesSivCmac256 = 15;
inline constexpr std::size_t kAeadKeyBytes = 32;  // AES-SIV-CMAC-256: two AES-128 keys
inline constexpr std::size_t kUniqueIdentifierBytes = 32;
inline constexpr std::size_t kAuthenticatorNonceBytes = 16;

// An entry asking for authenticated time: nts://HOST or nts://HOST:PORT,
// HOST a name, an IPv4 address or a bracketed IPv6 one, PORT the key
// exchange's (4460 unless given).
struct NtsEntry {
  std::string host;
  std::uint16_t port = kNtsKeyExchangePort;
};
bool IsNtsEntry(std::string_view text);
// No result when the text starts as one but is not well formed.
std::optional<NtsEntry> ParseNtsEntry(std::string_view text);

// The key exchange's request: NTPv4 next, AES-SIV-CMAC-256, end; every
// record critical.
Bytes BuildKeyExchangeRequest();

// The exporter's context for each direction's key (RFC 8915, 5.1).
Bytes KeyExporterContext(bool serverToClient);

struct KeyExchangeAnswer {
  enum class Outcome {
    kIncomplete,             // no End of Message yet
    kAgreed,
    kRefused,                // an Error or a Warning record
    kUnknownCriticalRecord,
    kNoCommonProtocol,
    kNoCommonAlgorithm,
    kNoCookie,
    kMalformed,
  };
  Outcome outcome = Outcome::kMalformed;
  std::vector<Bytes> cookies;
  std::optional<std::string> server;  // where to send the NTP request instead
  std::optional<std::uint16_t> port;
};

// Reads the server's records from the start of what has come so far.
KeyExchangeAnswer ReadKeyExchangeAnswer(std::span<const std::uint8_t> bytes);

// Seals associated data and a plaintext under a nonce with the
// client-to-server key: the ciphertext, its SIV first.
using Seal = std::function<std::optional<Bytes>(std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> associatedData,
                                                std::span<const std::uint8_t> plaintext)>;

// The request as NTS sends it: the header as NTPv4 (extension fields exist
// only there), then the Unique Identifier, the cookie and the Authenticator
// over all of that with an empty plaintext. No result when sealing fails.
std::optional<Bytes> BuildNtsRequest(const NtpPacket& header, std::span<const std::uint8_t> uniqueId,
                                     std::span<const std::uint8_t> cookie,
                                     std::span<const std::uint8_t> nonce, const Seal& seal);

// What a reply carries for its authentication: the Unique Identifier before
// its Authenticator, and the Authenticator's nonce and ciphertext over
// everything before it.
struct NtsReplyFields {
  Bytes uniqueId;
  std::size_t authenticatedBytes = 0;  // the associated data: the datagram up to the Authenticator
  Bytes nonce;
  Bytes ciphertext;
};
std::optional<NtsReplyFields> ReadNtsReplyFields(std::span<const std::uint8_t> datagram);

// The first Unique Identifier, authenticated or not: a refusal carries one
// and no Authenticator.
std::optional<Bytes> ReadNtsUniqueIdentifier(std::span<const std::uint8_t> datagram);

// A refusal of an NTS request (kiss code NTSN, RFC 8915 5.7).
bool IsNtsRefusal(const NtpPacket& reply);

}  // namespace quorix::sync
