#pragma once
// Pure arithmetic from the reply's transmit timestamp to the clock record.

#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/crt_time.h"

namespace quorix::sync {

inline constexpr std::uint32_t kSecondsFrom1900To1970 = 2208988800u;  // 0x83AA7E80

// Modulo 2^32, then read as signed: seconds words below 1970 wrap to 2036,
// and words past 2038-01-19 03:14:07 UTC become negative.
platform::TimeValue ServerTimeValue(std::uint32_t ntpSeconds);

// fraction * 1000 / 2^32, truncated: 0 to 999.
std::uint16_t FractionToMilliseconds(std::uint32_t fraction);

// wDayOfWeek stays 0: the clock setter ignores it.
platform::SystemTime MakeClockRecord(const std::tm& local, std::uint32_t fraction);

}  // namespace quorix::sync
