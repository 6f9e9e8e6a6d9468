#include "time_conversion.h"

namespace quorix::sync {

platform::TimeValue ServerTimeValue(std::uint32_t ntpSeconds) {
  const std::int64_t era = (ntpSeconds & 0x80000000u) != 0 ? 0 : kSecondsInEra;
  return era + std::int64_t{ntpSeconds} - std::int64_t{kSecondsFrom1900To1970};
}

std::uint16_t FractionToMilliseconds(std::uint32_t fraction) {
  return static_cast<std::uint16_t>((std::uint64_t{fraction} * 1000u) >> 32);
}

platform::ClockInstant ServerInstant(const NtpTimestamp& transmit) {
  return platform::ClockInstant(std::chrono::seconds(ServerTimeValue(transmit.seconds)) +
                                std::chrono::milliseconds(FractionToMilliseconds(transmit.fraction)));
}

}  // namespace quorix::sync
