#pragma once
// Pure arithmetic from the reply's transmit timestamp to a time value and an
// instant.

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

// fraction * 1000 / 2^32, truncated: 0 to 999.
std::uint16_t FractionToMilliseconds(std::uint32_t fraction);

// The server's transmit time as an instant, to the truncated millisecond.
platform::ClockInstant ServerInstant(const NtpTimestamp& transmit);

}  // namespace quorix::sync
