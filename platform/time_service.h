#pragma once
// The system's time service (systemd's org.freedesktop.timedate1) on the
// system bus, which sets the clock for a user that polkit lets do so, after
// the desktop's authentication dialog when it needs to ask.

#include <chrono>

#include "platform/clock.h"

namespace quorix::platform {

// A person typing a password takes longer than D-Bus's default 25 s.
inline constexpr std::chrono::minutes kTimeServiceAnswerLimit{3};

// Asks the service to move the clock by the difference between the instant
// and the clock as it reads just before the call: the service sets it only
// once the dialog has been answered, and an absolute time would be late by
// however long that took. False on any failure: no bus, no service, not
// authorised, automatic synchronisation on, no answer in time.
bool SetClockThroughTimeService(ClockInstant instant,
                                std::chrono::microseconds answerLimit = kTimeServiceAnswerLimit);

}  // namespace quorix::platform
