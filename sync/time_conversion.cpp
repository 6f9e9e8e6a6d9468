#include "time_conversion.h"

namespace quorix::sync {

platform::TimeValue ServerTimeValue(std::uint32_t ntpSeconds) {
  return static_cast<platform::TimeValue>(ntpSeconds - kSecondsFrom1900To1970);
}

std::uint16_t FractionToMilliseconds(std::uint32_t fraction) {
  return static_cast<std::uint16_t>((std::uint64_t{fraction} * 1000u) >> 32);
}

platform::SystemTime MakeClockRecord(const std::tm& local, std::uint32_t fraction) {
  platform::SystemTime record;
  record.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
  record.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
  record.wDay = static_cast<std::uint16_t>(local.tm_mday);
  record.wHour = static_cast<std::uint16_t>(local.tm_hour);
  record.wMinute = static_cast<std::uint16_t>(local.tm_min);
  record.wSecond = static_cast<std::uint16_t>(local.tm_sec);
  record.wMilliseconds = FractionToMilliseconds(fraction);
  return record;
}

}  // namespace quorix::sync
