#pragma once
// The C run-time's time routines as the rest of the program relies on them:
// a signed 32-bit time value, local conversion that refuses times before the
// 1970 epoch, and the classic one-line text form with a zero-padded day.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quorix::platform {

// Seconds since 1970-01-01 00:00:00 UTC, held in 32 bits as the original
// run-time did; the sign matters for replies that wrap past 2038.
using TimeValue = std::int32_t;

TimeValue CurrentTime();

// Local broken-down time in the zone of TZ when it is set and understood,
// otherwise the system zone. No result when the local time would fall before
// 1970-01-01 00:00:00.
std::optional<std::tm> LocalTime(TimeValue value);

// "Fri Dec 30 19:21:34 2005\n": English names, day of month zero-padded.
std::string FormatTimeLine(const std::tm& local);

// The text of a time value, or empty when it has no local time.
std::string TimeLineText(TimeValue value);

// Local civil time back to a count of seconds, in the same zone LocalTime
// uses; no result when the record names no time that zone has.
std::optional<std::int64_t> LocalToEpochSeconds(const std::tm& local);

}  // namespace quorix::platform
