#pragma once
// Pure arithmetic on NTP timestamps: to a time value, to the computer's time
// line, and the clock offset of one exchange.

#include <cstdint>

#include "platform/clock.h"
#include "platform/crt_time.h"
#include "sync/ntp_packet.h"

namespace quorix::sync {

inline constexpr std::uint32_t kSecondsFrom1900To1970 = 2208988800u;  // 0x83AA7E80
inline constexpr std::int64_t kSecondsInEra = std::int64_t{1} << 32;

// RFC 4330's era rule: with the top bit set the seconds count from
// 1900-01-01 (1968 to 2036); with it clear they count from 2036-02-07
// 06:28:16 UTC, where the 32-bit field wraps (2036 to 2104).
platform::TimeValue ServerTimeValue(std::uint32_t ntpSeconds);

// fraction * 10^9 / 2^32, truncated: 0 to 999999999.
std::chrono::nanoseconds FractionToNanoseconds(std::uint32_t fraction);

// The timestamp on the computer's time line, by the era rule, to the
// truncated nanosecond.
platform::ClockReading ToClockReading(const NtpTimestamp& timestamp);

// The four timestamps of one exchange: the request leaving (T1) and the
// reply arriving (T4) by this computer's clock, the request arriving (T2)
// and the reply leaving (T3) by the server's.
struct ExchangeTimes {
  platform::ClockReading requestSent;
  NtpTimestamp serverReceived;
  NtpTimestamp serverTransmitted;
  platform::ClockReading replyArrived;
};

// RFC 4330, section 5: ((T2 - T1) + (T3 - T4)) / 2, which takes the network
// delay out on the assumption that it is the same both ways. A server that
// leaves its receive timestamp zero is taken to have answered at once
// (T2 = T3). Integer nanoseconds throughout: nothing overflows in 2036 or
// 2038.
platform::ClockOffset ClockOffsetOf(const ExchangeTimes& times);

// The time the exchange spent on the network: (T4 - T1) - (T3 - T2), the
// server's own time taken out; below zero where the server's stamps lie
// further apart than the whole exchange took.
std::chrono::nanoseconds ComputedRoundTripOf(const ExchangeTimes& times);

// The same, never below zero: the network cannot be faster than instant.
std::chrono::nanoseconds RoundTripOf(const ExchangeTimes& times);

// What the server states of its own distance from the reference it
// follows: half its root delay and its root dispersion.
std::chrono::nanoseconds StatedErrorOf(const NtpPacket& reply);

// How far the server's clock may be from the reference: the stated error
// and its precision (RFC 5905's root distance, less this exchange's own
// delay).
std::chrono::nanoseconds ServerErrorOf(const NtpPacket& reply);

}  // namespace quorix::sync
