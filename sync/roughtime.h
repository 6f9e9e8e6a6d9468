#pragma once
// Roughtime (RFC 10049): a time that servers sign with long-term Ed25519
// keys the client knows in advance, so that it can be checked with no
// reference to the local clock. Pure functions over bytes: the messages,
// the Merkle path from the request to the signed root, the two signatures,
// and whether several answers agree. No socket and no clock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace quorix::sync {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kRoughtimeVersion1 = 1;
// What the drafts from 12 on put on the wire; several public servers still
// answer only to it, in the same format.
inline constexpr std::uint32_t kRoughtimeDraftVersion = 0x8000000c;
inline constexpr std::size_t kRoughtimeNonceBytes = 32;
inline constexpr std::size_t kRoughtimeKeyBytes = 32;
// Servers may drop a shorter request: it could amplify an attack.
inline constexpr std::size_t kRoughtimeLeastRequestBytes = 1024;  // the message, header not counted

using RoughtimeNonce = std::array<std::uint8_t, kRoughtimeNonceBytes>;
using RoughtimeKey = std::array<std::uint8_t, kRoughtimeKeyBytes>;

constexpr std::uint32_t RoughtimeTag(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// A message's values by tag, in the header's order. No result unless it
// is well formed: offsets in order and multiples of four, tags ascending.
using RoughtimeValues = std::vector<std::pair<std::uint32_t, std::span<const std::uint8_t>>>;
std::optional<RoughtimeValues> ReadRoughtimeMessage(std::span<const std::uint8_t> message);
// Values of lengths that are multiples of four, in any order.
Bytes WriteRoughtimeMessage(std::vector<std::pair<std::uint32_t, Bytes>> values);
// The message a packet carries: "ROUGHTIM", its length, itself.
std::optional<std::span<const std::uint8_t>> ReadRoughtimePacket(std::span<const std::uint8_t> packet);
Bytes WriteRoughtimePacket(std::span<const std::uint8_t> message);

// The request packet: both versions, the nonce, the server's key named
// (SRV), padded with ZZZZ to kRoughtimeLeastRequestBytes.
Bytes BuildRoughtimeRequest(const RoughtimeNonce& nonce, const RoughtimeKey& serverKey);

// The next request's nonce, chaining it to the previous response so that
// the answers can be shown in the order they came: H(response || rand).
RoughtimeNonce ChainedRoughtimeNonce(std::span<const std::uint8_t> previousResponse,
                                     const RoughtimeNonce& rand);

// What a valid response says: the server was sure the time lay within
// radius seconds of midpoint when it signed.
struct RoughtimeReading {
  std::int64_t midpoint = 0;  // seconds since 1970, UTC
  std::uint32_t radius = 0;   // seconds
  std::uint32_t version = 0;
};

enum class RoughtimeFailure {
  kMalformed,          // not a response at all, or a part missing
  kWrongNonce,         // it answers another request
  kBadDelegation,      // the server's long-term key did not sign its certificate
  kBadSignature,       // the delegated key did not sign the time
  kNotInTree,          // the signed tree does not hold this request
  kOutsideDelegation,  // the time lies outside the delegated key's validity
  kOtherVersion,       // a version this client did not ask for
};

// Every check a client must make (RFC 10049 5.4), and the nonce's echo.
std::variant<RoughtimeReading, RoughtimeFailure> CheckRoughtimeResponse(
    std::span<const std::uint8_t> requestPacket, std::span<const std::uint8_t> responsePacket,
    const RoughtimeKey& serverKey);

// Where answers received in this order contradict one another: a later one
// whose interval ends before an earlier one's begins. The pair's indices.
std::optional<std::pair<std::size_t, std::size_t>> FirstOutOfOrder(
    std::span<const RoughtimeReading> readings);

}  // namespace quorix::sync
