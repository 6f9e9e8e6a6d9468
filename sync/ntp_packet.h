#pragma once
// The 48-byte SNTP message (RFC 1305 layout, RFC 4330 client use). Network
// byte order stays inside this codec.

#include <array>
#include <cstddef>
#include <cstdint>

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

// Leap indicator 0, version 1, mode 3 (client); no timestamps at all.
NtpPacket BuildRequest();

NtpTimestamp ReadTransmitTimestamp(const NtpPacket& reply);
void WriteTransmitTimestamp(NtpPacket& packet, const NtpTimestamp& timestamp);

std::uint32_t ReadBigEndian32(const NtpPacket& packet, std::size_t offset);
void WriteBigEndian32(NtpPacket& packet, std::size_t offset, std::uint32_t value);

}  // namespace quorix::sync
