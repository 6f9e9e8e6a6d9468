#pragma once
// A record of what the program did and when, for tests that drive the real
// program: where QUORIX_TRACE_FILE names a file, each event is appended to
// it as one line, "MILLISECONDS EVENT", the milliseconds on
// CLOCK_MONOTONIC. Without it nothing is written and nothing is paid.

#include <string_view>

namespace quorix::platform {

void Trace(std::string_view event);

}  // namespace quorix::platform
