#pragma once
// The 48-byte SNTP message (RFC 1305 layout, RFC 4330 client use). Network
// byte order stays inside this codec.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorix::sync {

struct NtpPacket {
  static constexpr std::size_t kSize = 48;

  // Field offsets in bytes.
  static constexpr std::size_t kModeOffset = 0;  // leap 2 bits, version 3, mode 3
  static constexpr std::size_t kStratumOffset = 1;
  static constexpr std::size_t kPollOffset = 2;
  static constexpr std::size_t kPrecisionOffset = 3;
  static constexpr std::size_t kRootDelayOffset = 4;
  static constexpr std::size_t kRootDispersionOffset = 8;
  static constexpr std::size_t kReferenceIdOffset = 12;
  static constexpr std::size_t kReferenceTimestampOffset = 16;
  static constexpr std::size_t kOriginateTimestampOffset = 24;
  static constexpr std::size_t kReceiveTimestampOffset = 32;
  static constexpr std::size_t kTransmitSecondsOffset = 40;
  static constexpr std::size_t kTransmitFractionOffset = 44;

  std::array<std::uint8_t, kSize> bytes{};
};
static_assert(sizeof(NtpPacket) == NtpPacket::kSize);

struct NtpTimestamp {
  std::uint32_t seconds = 0;   // since 1900-01-01 00:00:00 UTC
  std::uint32_t fraction = 0;  // units of 2^-32 s
  friend bool operator==(const NtpTimestamp&, const NtpTimestamp&) = default;
};

inline constexpr std::uint8_t kLeapNotSynchronised = 3;
inline constexpr std::uint8_t kModeClient = 3;
inline constexpr std::uint8_t kModeServer = 4;
inline constexpr std::uint8_t kMaximumStratum = 15;  // 16 is unsynchronised

// Leap indicator 0, version 3, mode 3 (client): byte 0 is 0x1B, which every
// NTPv3 and NTPv4 server answers. The transmit timestamp carries the
// caller's unpredictable value, which the server copies into the reply's
// originate timestamp; everything else is zero.
NtpPacket BuildRequest(const NtpTimestamp& transmit);

std::uint8_t LeapIndicator(const NtpPacket& packet);
std::uint8_t VersionNumber(const NtpPacket& packet);
std::uint8_t Mode(const NtpPacket& packet);
std::uint8_t Stratum(const NtpPacket& packet);

NtpTimestamp ReadOriginateTimestamp(const NtpPacket& packet);
NtpTimestamp ReadReceiveTimestamp(const NtpPacket& packet);
NtpTimestamp ReadTransmitTimestamp(const NtpPacket& packet);
void WriteTransmitTimestamp(NtpPacket& packet, const NtpTimestamp& timestamp);

// The client's checks of RFC 4330, section 5: a server's answer (mode 4),
// from a synchronised server (leap indicator not 3, stratum 1 to 15), to
// this very request (originate equals the request's transmit timestamp),
// carrying a time (transmit timestamp not zero).
bool IsUsableReply(const NtpPacket& reply, const NtpTimestamp& requestTransmit);

// Why a reply to this request carries no time to set the clock by.
enum class UnusableReply {
  kUsable,
  kKissOfDeath,     // stratum 0: a refusal, its kiss code in the reference ID
  kUnsynchronised,  // leap indicator 3, or a stratum past 15
  kNoTime,          // not a server's answer, or no transmit timestamp
};
UnusableReply WhyUnusable(const NtpPacket& reply, const NtpTimestamp& requestTransmit);

// A Kiss-o'-Death's code ("RATE", "DENY"), any byte that is not printable
// ASCII shown as "?": it goes into the log as it came.
std::string KissCode(const NtpPacket& reply);

// Whether a datagram answers this request at all: long enough to be a
// reply, and echoing the request's transmit timestamp. One that does not is
// passed over, not taken as the answer.
bool AnswersRequest(std::span<const std::uint8_t> datagram, const NtpTimestamp& requestTransmit);

std::uint32_t ReadBigEndian32(const NtpPacket& packet, std::size_t offset);
void WriteBigEndian32(NtpPacket& packet, std::size_t offset, std::uint32_t value);

}  // namespace quorix::sync
