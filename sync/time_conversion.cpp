#include "time_conversion.h"

#include <algorithm>

namespace quorix::sync {

platform::TimeValue ServerTimeValue(std::uint32_t ntpSeconds) {
  const std::int64_t era = (ntpSeconds & 0x80000000u) != 0 ? 0 : kSecondsInEra;
  return era + std::int64_t{ntpSeconds} - std::int64_t{kSecondsFrom1900To1970};
}

std::chrono::nanoseconds FractionToNanoseconds(std::uint32_t fraction) {
  return std::chrono::nanoseconds((std::uint64_t{fraction} * 1'000'000'000u) >> 32);
}

platform::ClockReading ToClockReading(const NtpTimestamp& timestamp) {
  return platform::ClockReading(std::chrono::seconds(ServerTimeValue(timestamp.seconds)) +
                                FractionToNanoseconds(timestamp.fraction));
}

namespace {

// T2 and T3 on the computer's time line. A server that leaves its receive
// timestamp zero is taken to have answered at once (T2 = T3).
struct ServerStamps {
  platform::ClockReading received;
  platform::ClockReading transmitted;
};

ServerStamps ServerStampsOf(const ExchangeTimes& times) {
  const platform::ClockReading transmitted = ToClockReading(times.serverTransmitted);
  return {times.serverReceived == NtpTimestamp{} ? transmitted : ToClockReading(times.serverReceived),
          transmitted};
}

}  // namespace

platform::ClockOffset ClockOffsetOf(const ExchangeTimes& times) {
  const ServerStamps server = ServerStampsOf(times);
  return ((server.received - times.requestSent) + (server.transmitted - times.replyArrived)) / 2;
}

std::chrono::nanoseconds ComputedRoundTripOf(const ExchangeTimes& times) {
  const ServerStamps server = ServerStampsOf(times);
  return (times.replyArrived - times.requestSent) - (server.transmitted - server.received);
}

std::chrono::nanoseconds RoundTripOf(const ExchangeTimes& times) {
  return std::max(std::chrono::nanoseconds(0), ComputedRoundTripOf(times));
}

namespace {

// NTP's short format: unsigned seconds in 16.16 fixed point.
std::chrono::nanoseconds ShortFormat(std::uint32_t value) {
  return std::chrono::nanoseconds((static_cast<std::int64_t>(value) * 1'000'000'000) >> 16);
}

}  // namespace

std::chrono::nanoseconds StatedErrorOf(const NtpPacket& reply) {
  return ShortFormat(ReadBigEndian32(reply, NtpPacket::kRootDelayOffset)) / 2 +
         ShortFormat(ReadBigEndian32(reply, NtpPacket::kRootDispersionOffset));
}

std::chrono::nanoseconds ServerErrorOf(const NtpPacket& reply) {
  const auto precisionLog2 = static_cast<std::int8_t>(reply.bytes[NtpPacket::kPrecisionOffset]);
  // 2^precision seconds, from 2^-32 s (nothing to speak of) to 1 s.
  const int exponent = std::clamp<int>(precisionLog2, -32, 0);
  const std::chrono::nanoseconds precision((std::int64_t{1'000'000'000} << 32 >> -exponent) >> 32);
  return StatedErrorOf(reply) + precision;
}

}  // namespace quorix::sync
