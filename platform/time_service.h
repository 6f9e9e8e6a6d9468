#pragma once
// The system's time service (systemd's org.freedesktop.timedate1) on the
// system bus, which sets the clock for a user that polkit lets do so, after
// the desktop's authentication dialog when it needs to ask.

#include <chrono>

#include "platform/clock.h"

namespace quorix::platform {

// A person typing a password takes longer than D-Bus's default 25 s.
inline constexpr std::chrono::minutes kTimeServiceAnswerLimit{3};

// Asks the service to step the clock by the offset (SetTime, relative,
// interactive): the service adds it once the dialog has been answered, so
// however long that takes costs the clock nothing.
ClockStep StepClockThroughTimeService(ClockOffset offset,
                                      std::chrono::microseconds answerLimit = kTimeServiceAnswerLimit);

}  // namespace quorix::platform
