#pragma once
// For tests whose servers answer at a fixed time years away from this
// machine's clock (an evening of 2005), about anything but the far step:
// no build date refuses that time, and no far-step question is asked.

#include <chrono>

#include "sync/sync_clock.h"

namespace quorix::testing {

inline void AllowAnyYear(sync::SyncSettings& settings) {
  settings.earliestTime = {};
  settings.askBeyond = std::chrono::hours(24 * 365 * 100);
}

}  // namespace quorix::testing
