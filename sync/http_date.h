#pragma once
// A web server's Date header as RFC 9110 (5.6.7) says a recipient must
// read it: the preferred IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") and
// both obsolete forms, RFC 850's ("Sunday, 06-Nov-94 08:49:37 GMT") and C's
// asctime() ("Sun Nov  6 08:49:37 1994"). Anything else is no time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorix::sync {

// Seconds since 1970, UTC. RFC 850's two-digit year is the latest year
// ending in those digits that is not more than 50 years after
// referenceYear (this computer's year, as the RFC asks).
std::optional<std::int64_t> ParseHttpDate(std::string_view text, int referenceYear);

}  // namespace quorix::sync
