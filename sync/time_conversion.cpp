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

std::chrono::nanoseconds RoundTripOf(const ExchangeTimes& times) {
  const ServerStamps server = ServerStampsOf(times);
  // A server whose stamps are further apart than the whole exchange took
  // (a clock stepped while it answered) cannot make the network faster than
  // instant.
  return std::max(std::chrono::nanoseconds(0), (times.replyArrived - times.requestSent) -
                                                   (server.transmitted - server.received));
}

}  // namespace quorix::sync
