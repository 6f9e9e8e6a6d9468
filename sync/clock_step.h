#pragma once
// The step an attempt ends in: straight away where the system lets this
// program set the clock; where the system keeps the clock itself, only after
// the user says so, with its automatic synchronisation paused for the one
// step. A far step is asked about first in any case, and a step that comes
// long after its measurement is measured again once nothing else can set
// the clock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "sync/answer_choice.h"
#include "sync/exchange_answers.h"
#include "sync/log_words.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

// One answer's offset as the step needs it: what it measured, how far the
// truth may lie from it (the choice's told bound), who gave it, and when it
// came.
struct Measurement {
  AnswerSample sample;
  std::chrono::nanoseconds bound{};
  std::string address;
  platform::BootClock::time_point taken{};
  // This computer's clock as the answer arrived: with the offset, the time
  // a step would set.
  platform::ClockReading arrived{};
};

// Every address of the entry asked once more, and chosen again as the
// first time.
struct FreshMeasurement {
  enum class Outcome { kNoAnswer, kNoMajority, kChosen };
  Outcome outcome = Outcome::kNoAnswer;
  Measurement chosen;           // kChosen
  std::string measurementLine;  // kChosen: the chosen answer's line, with the counts
  std::string offsets;          // kNoMajority: each address with its offset
};

using Remeasure = std::function<FreshMeasurement()>;

// The chosen answer's measurement.
Measurement MeasurementOf(const UsableAnswer& answer, const AnswerChoice& choice);

// The fresh measurement from the answers of every address asked again:
// chosen by the same rule, and decided by those that answered the first
// time.
FreshMeasurement FreshMeasurementOf(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                    const std::vector<UsableAnswer>& first, const Wording& words);

// A time before this program was built cannot be right, however many
// servers say it: true, and the log says so, where the measurement would
// set the clock to one.
bool ReportBeforeBuild(const Measurement& measured, const SyncSettings& settings, const Wording& words,
                       const LogSink& log);

void StepTheClock(const Measurement& measured, StepQuestion question, const Remeasure& remeasure,
                  const SyncServices& services, const SyncSettings& settings, const Wording& words,
                  const LogSink& log);

}  // namespace quorix::sync
