#include "clock_step.h"

namespace quorix::sync {

using namespace log_text;

void StepTheClock(const Measurement& measured, StepQuestion question, const Remeasure& remeasure,
                  const SyncServices& services, const SyncSettings& settings, const Wording& words,
                  const LogSink& log) {
  const auto say = [&log, &words](const char* message) { log(words(message)); };
  platform::ClockOffset offset = measured.sample.offset;
  // Nothing is handed over once the user has asked to close.
  if (services.cancelled()) {
    say(kStepCancelled);
    return;
  }
  const platform::ClockStep step = services.stepClock(offset);
  if (step == platform::ClockStep::kStepped) {
    say(kSynchronised);
    return;
  }
  if (step == platform::ClockStep::kAutomaticSyncEnabled) {
    // The system keeps this clock itself. A small offset is its to correct;
    // a large one is set now only if the user says so, with automatic
    // synchronisation paused for the one step.
    if (std::chrono::abs(offset) < settings.smallOffset) {
      say(kKeptBySystem);
      return;
    }
    question.systemSynchronised = services.systemClockSynchronised && services.systemClockSynchronised();
    const auto asked = services.monotonicNow();
    const bool consent = services.confirmPausingAutomaticSync && !services.cancelled() &&
                         services.confirmPausingAutomaticSync(question);
    if (services.cancelled()) {
      say(kStepCancelled);
      return;
    }
    if (!consent) {
      say(kLeftToSystem);
      return;
    }
    // A question long open: the clock may have moved meanwhile (the
    // system's own synchronisation was still on), so the step is measured
    // anew, and taken only where the two measurements agree.
    if (services.monotonicNow() - asked > settings.remeasureAfter) {
      const std::optional<Measurement> again = remeasure();
      if (!again) {
        say(kRemeasureFailed);
        return;
      }
      log(MeasurementLine(again->sample.offset, again->sample.roundTrip, again->address, services.translate));
      // Both measurements were right at their own time: between them the
      // clock may have drifted, or been slewed, by as much as a clock can.
      const std::chrono::nanoseconds between = again->taken - measured.taken;
      if (!AgreeOverTime(measured.sample, again->sample, between)) {
        log(words(kRemeasuredOtherwise, {SignedSeconds(measured.sample.offset), SignedSeconds(again->sample.offset),
                                         SignedSeconds(between).substr(1)}));
        return;
      }
      offset = again->sample.offset;
      if (services.cancelled()) {
        say(kStepCancelled);
        return;
      }
    }
    const platform::PausedStep paused = services.stepClockPausingAutomaticSync(
        offset, [&services] { return !services.cancelled(); });
    if (paused.step == platform::ClockStep::kStepped) {
      say(kSynchronised);
    } else if (paused.step == platform::ClockStep::kCancelled) {
      say(kStepCancelled);
    } else {
      say(kSetClockFailed);
      if (const char* reason = ReasonFor(paused.step); reason != nullptr) {
        say(reason);
      }
      if (paused.automaticSyncOn) {
        say(paused.pausedIt ? kAutomaticSyncBackOn : kAutomaticSyncStayedOn);
      }
    }
    if (!paused.automaticSyncOn) {
      say(kAutomaticSyncLeftOff);
    }
    return;
  }
  say(kSetClockFailed);
  if (const char* reason = ReasonFor(step); reason != nullptr) {
    say(reason);
  }
}

}  // namespace quorix::sync
