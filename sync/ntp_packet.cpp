#include "ntp_packet.h"

namespace quorix::sync {

std::uint32_t ReadBigEndian32(const NtpPacket& packet, std::size_t offset) {
  const auto& b = packet.bytes;
  return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
         (std::uint32_t{b[offset + 2]} << 8) | std::uint32_t{b[offset + 3]};
}

void WriteBigEndian32(NtpPacket& packet, std::size_t offset, std::uint32_t value) {
  packet.bytes[offset] = static_cast<std::uint8_t>(value >> 24);
  packet.bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
  packet.bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
  packet.bytes[offset + 3] = static_cast<std::uint8_t>(value);
}

NtpPacket BuildRequest() {
  NtpPacket request;
  WriteBigEndian32(request, NtpPacket::kModeOffset, 0x0B000000u);
  return request;
}

NtpTimestamp ReadTransmitTimestamp(const NtpPacket& reply) {
  return {ReadBigEndian32(reply, NtpPacket::kTransmitSecondsOffset),
          ReadBigEndian32(reply, NtpPacket::kTransmitFractionOffset)};
}

void WriteTransmitTimestamp(NtpPacket& packet, const NtpTimestamp& timestamp) {
  WriteBigEndian32(packet, NtpPacket::kTransmitSecondsOffset, timestamp.seconds);
  WriteBigEndian32(packet, NtpPacket::kTransmitFractionOffset, timestamp.fraction);
}

}  // namespace quorix::sync
