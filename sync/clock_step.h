#pragma once
// The step an attempt ends in: straight away where the system lets this
// program set the clock; where the system keeps the clock itself, only after
// the user says so, with its automatic synchronisation paused for the one
// step, and measured again where the question stood open long.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sync/answer_choice.h"
#include "sync/log_words.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

// One answer's offset as the step needs it: what it measured, who gave it,
// and when it came (the system's monotonic clock).
struct Measurement {
  AnswerSample sample;
  std::string address;
  std::chrono::steady_clock::time_point taken{};
};

// Measures the chosen address's offset once more, for a step asked about
// long ago; none when no usable answer came.
using Remeasure = std::function<std::optional<Measurement>()>;

void StepTheClock(const Measurement& measured, StepQuestion question, const Remeasure& remeasure,
                  const SyncServices& services, const SyncSettings& settings, const Wording& words,
                  const LogSink& log);

}  // namespace quorix::sync
