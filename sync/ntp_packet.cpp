#include "ntp_packet.h"

#include <algorithm>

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

namespace {

NtpTimestamp ReadTimestamp(const NtpPacket& packet, std::size_t offset) {
  return {ReadBigEndian32(packet, offset), ReadBigEndian32(packet, offset + 4)};
}

}  // namespace

NtpPacket BuildRequest(const NtpTimestamp& transmit) {
  NtpPacket request;
  request.bytes[NtpPacket::kModeOffset] = (0u << 6) | (3u << 3) | kModeClient;
  WriteTransmitTimestamp(request, transmit);
  return request;
}

std::uint8_t LeapIndicator(const NtpPacket& packet) {
  return packet.bytes[NtpPacket::kModeOffset] >> 6;
}
std::uint8_t VersionNumber(const NtpPacket& packet) {
  return (packet.bytes[NtpPacket::kModeOffset] >> 3) & 0x07;
}
std::uint8_t Mode(const NtpPacket& packet) { return packet.bytes[NtpPacket::kModeOffset] & 0x07; }
std::uint8_t Stratum(const NtpPacket& packet) { return packet.bytes[NtpPacket::kStratumOffset]; }

NtpTimestamp ReadOriginateTimestamp(const NtpPacket& packet) {
  return ReadTimestamp(packet, NtpPacket::kOriginateTimestampOffset);
}

NtpTimestamp ReadReceiveTimestamp(const NtpPacket& packet) {
  return ReadTimestamp(packet, NtpPacket::kReceiveTimestampOffset);
}

NtpTimestamp ReadTransmitTimestamp(const NtpPacket& packet) {
  return ReadTimestamp(packet, NtpPacket::kTransmitSecondsOffset);
}

bool IsUsableReply(const NtpPacket& reply, const NtpTimestamp& requestTransmit) {
  const NtpTimestamp transmit = ReadTransmitTimestamp(reply);
  return Mode(reply) == kModeServer && LeapIndicator(reply) != kLeapNotSynchronised &&
         Stratum(reply) >= 1 && Stratum(reply) <= kMaximumStratum &&
         ReadOriginateTimestamp(reply) == requestTransmit && transmit != NtpTimestamp{};
}

UnusableReply WhyUnusable(const NtpPacket& reply, const NtpTimestamp& requestTransmit) {
  if (IsUsableReply(reply, requestTransmit)) {
    return UnusableReply::kUsable;
  }
  if (Mode(reply) != kModeServer || ReadTransmitTimestamp(reply) == NtpTimestamp{} ||
      ReadOriginateTimestamp(reply) != requestTransmit) {
    return UnusableReply::kNoTime;
  }
  if (Stratum(reply) == 0) {
    return UnusableReply::kKissOfDeath;
  }
  return UnusableReply::kUnsynchronised;
}

std::string KissCode(const NtpPacket& reply) {
  std::string code;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint8_t byte = reply.bytes[NtpPacket::kReferenceIdOffset + i];
    code += byte >= 0x21 && byte <= 0x7E ? static_cast<char>(byte) : '?';
  }
  return code;
}

bool AnswersRequest(std::span<const std::uint8_t> datagram, const NtpTimestamp& requestTransmit) {
  if (datagram.size() < NtpPacket::kSize) {
    return false;
  }
  NtpPacket reply;
  std::copy_n(datagram.begin(), NtpPacket::kSize, reply.bytes.begin());
  return ReadOriginateTimestamp(reply) == requestTransmit;
}

void WriteTransmitTimestamp(NtpPacket& packet, const NtpTimestamp& timestamp) {
  WriteBigEndian32(packet, NtpPacket::kTransmitSecondsOffset, timestamp.seconds);
  WriteBigEndian32(packet, NtpPacket::kTransmitFractionOffset, timestamp.fraction);
}

}  // namespace quorix::sync
