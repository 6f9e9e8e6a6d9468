#pragma once
// The C run-time's time routines as the rest of the program relies on them:
// a 64-bit time value, local conversion that refuses times before the 1970
// epoch, and the classic one-line text form with a zero-padded day.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quorix::platform {

// Seconds since 1970-01-01 00:00:00 UTC. 64 bits, so that nothing wraps in
// 2038.
using TimeValue = std::int64_t;

// Whether glibc will use this TZ value rather than fall back to UTC without
// a word: a zone file that loads whole ("Asia/Tokyo", ":Europe/Berlin", an
// absolute path), or a text that begins as a POSIX rule does, with a name
// and an offset ("JST-9", ":JST-9", "EST5EDT,M3.2.0"), which glibc reads as
// far as it goes. Not "JST", a misspelt "Asia/Tokio", /etc/passwd, or a
// zone file cut short.
bool IsWellFormedTimeZone(const char* tz);

// Sets TZ aside when it is present but not well formed, so that the system
// zone is used, as the user would expect, instead of a silent UTC. Call once
// at start-up, before any thread exists: the environment is shared by every
// thread.
void SettleTimeZone();

// Local broken-down time in the zone in force (TZ, else the system zone).
// No result when the local time would fall before 1970-01-01 00:00:00.
std::optional<std::tm> LocalTime(TimeValue value);

// "Fri Dec 30 19:21:34 2005\n": English names, day of month zero-padded.
std::string FormatTimeLine(const std::tm& local);

// The text of a time value, or empty when it has no local time.
std::string TimeLineText(TimeValue value);

}  // namespace quorix::platform
