#pragma once
// The system's time service (systemd's org.freedesktop.timedate1) on the
// system bus, which sets the clock for a user that polkit lets do so, after
// the desktop's authentication dialog when it needs to ask.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace quorix::platform {

// A person typing a password takes longer than D-Bus's default 25 s.
inline constexpr std::chrono::minutes kTimeServiceAnswerLimit{3};

// Asks the service to step the clock by the offset (SetTime, relative,
// interactive): the service adds it once the dialog has been answered, so
// however long that takes costs the clock nothing.
ClockStep StepClockThroughTimeService(ClockOffset offset,
                                      std::chrono::microseconds answerLimit = kTimeServiceAnswerLimit);

// How long the service may take to report automatic synchronisation off
// after it accepted SetNTP(false), and to stop refusing SetTime meanwhile:
// it answers before its NTP unit has stopped.
struct PauseLimits {
  std::chrono::microseconds answerLimit = kTimeServiceAnswerLimit;
  std::chrono::milliseconds settleLimit{5000};
  std::chrono::milliseconds retryInterval{100};
};

struct PausedStep {
  ClockStep step = ClockStep::kFailed;
  // False only where automatic synchronisation was turned off and could not
  // be turned back on: the user must be told.
  bool automaticSyncOn = true;
  // Whether it was turned off for the step (or may have been, where the
  // service could not say), and so turned back on: a pause refused, or one
  // unanswered after which the service says it is still on, left it alone.
  bool pausedIt = false;
};

// The offset to step by, asked for once the pause has taken effect: the
// clock may have been set while the password was typed. None steps nothing.
using OffsetOncePaused = std::function<std::optional<ClockOffset>()>;

// For a desktop whose automatic synchronisation is on, with the user's
// consent: turns it off (SetNTP), waits until the service says so, asks
// for the offset, steps the clock by it (SetTime, relative), and turns it
// back on,
// whatever became of the step. A pause that did not succeed (refused, or
// unanswered within the limit) is undone only where the service then says
// automatic synchronisation is off: no second call, and no second password
// nobody may be there to type, where it never went off. stillWanted is
// asked just before the step; false, or no offset, leaves the clock alone
// (kCancelled). Each call may bring up the password dialog.
PausedStep StepClockPausingAutomaticSync(const OffsetOncePaused& offset, const std::function<bool()>& stillWanted,
                                         const PauseLimits& limits = {});

// Returns once every pause of automatic synchronisation this process began
// has been undone, so that the program never exits leaving it off.
void WaitUntilAutomaticSyncResumed();

// Whether the time service says the system clock is synchronised by its
// own servers (NTPSynchronized); false when it cannot be asked.
bool SystemClockSynchronised();

// Each pause leaves a marker in the user's state folder
// ($XDG_STATE_HOME/quorix) from before it turns automatic synchronisation
// off until it is on again, so that a way out no program sees (SIGKILL, a
// crash, a power loss) is mended at the next start.
std::string PauseMarkerFolder();

enum class MendOutcome {
  kNothingToMend,    // no marker of an ended process
  kWasOn,            // there was one, but it is on: the marker is gone
  kTurnedOn,         // it was off, and is on again
  kCouldNotTurnOn,   // it is still off: the user must be told
};

// Turns automatic synchronisation back on where a pause of a process that
// has ended left it off. The markers of a pause another running copy of
// the program has under way are left alone. May bring up the password
// dialog; blocks until it is answered.
MendOutcome MendUnfinishedPause(std::chrono::microseconds answerLimit = kTimeServiceAnswerLimit);

}  // namespace quorix::platform
