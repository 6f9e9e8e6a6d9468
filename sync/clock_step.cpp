#include "clock_step.h"

#include "sync/attempt_reports.h"

namespace quorix::sync {

using namespace log_text;

// The sources' own date, less two days: the clock of the machine that
// stamped them may itself have been off, and a right time must never be
// refused. 1986 or 2005 stays far out of reach.
platform::ClockReading BuildTime() {
  return platform::ClockReading(std::chrono::seconds(QUORIX_BUILD_TIME) - std::chrono::hours(48));
}

bool ReportBeforeBuild(const Measurement& measured, const SyncSettings& settings, const Wording& words,
                       const LogSink& log) {
  const platform::ClockReading toSet = measured.arrived + measured.sample.offset;
  if (toSet >= settings.earliestTime) {
    return false;
  }
  const auto text = [](platform::ClockReading reading) {
    std::string line =
        platform::TimeLineText(std::chrono::floor<std::chrono::seconds>(reading).time_since_epoch().count());
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
    }
    return line.empty() ? std::string("1970-") : line;
  };
  log(words(kBeforeBuild, {text(toSet), text(settings.earliestTime)}));
  return true;
}

namespace {

class Step {
 public:
  Step(const Measurement& measured, StepQuestion question, const Remeasure& remeasure,
       const SyncServices& services, const SyncSettings& settings, const Wording& words, const LogSink& log)
      : current_(measured), question_(std::move(question)), remeasure_(remeasure), services_(services),
        settings_(settings), words_(words), log_(log) {}

  void Run();

 private:
  void Say(const char* message) const { log_(words_(message)); }
  void SayStepped() const {
    const std::chrono::nanoseconds since = services_.bootClockNow() - current_.taken;
    log_(words_(kSynchronised, {BoundSeconds(BoundAfterStep(current_.bound, since))}));
  }
  bool Cancelled() const {
    if (services_.cancelled()) {
      Say(kStepCancelled);
      return true;
    }
    return false;
  }
  bool BeforeBuild(const Measurement& measured) const;
  // Asks the question; false where the answer, or a closed window, says no.
  bool Asked(bool farStep);
  // Where the step comes long after the measurement, every address is asked
  // again and the step follows that answer; none where nothing is to be set.
  std::optional<Measurement> Fresh();
  void Paused(bool consented);

  Measurement current_;
  // The measurement the user was asked about: no fresh one that does not
  // bear it out is stepped by.
  Measurement asked_;
  StepQuestion question_;
  const Remeasure& remeasure_;
  const SyncServices& services_;
  const SyncSettings& settings_;
  const Wording& words_;
  const LogSink& log_;
};

bool Step::BeforeBuild(const Measurement& measured) const {
  return ReportBeforeBuild(measured, settings_, words_, log_);
}

bool Step::Asked(bool farStep) {
  asked_ = current_;
  question_.offset = current_.sample.offset;
  question_.address = current_.address;
  question_.farStep = farStep;
  question_.timeToSet = std::chrono::floor<std::chrono::seconds>(current_.arrived + current_.sample.offset)
                            .time_since_epoch()
                            .count();
  question_.systemSynchronised = services_.systemClockSynchronised && services_.systemClockSynchronised();
  const bool consent = services_.confirmPausingAutomaticSync && !services_.cancelled() &&
                       services_.confirmPausingAutomaticSync(question_);
  if (Cancelled()) {
    return false;
  }
  if (!consent) {
    Say(farStep ? kNotStepped : kLeftToSystem);
  }
  return consent;
}

std::optional<Measurement> Step::Fresh() {
  const auto since = services_.bootClockNow() - current_.taken;
  if (since <= std::max<std::chrono::nanoseconds>(settings_.remeasureAfter, settings_.retryAfter)) {
    return current_;
  }
  const FreshMeasurement fresh = remeasure_();
  switch (fresh.outcome) {
    case FreshMeasurement::Outcome::kNoAnswer:
      Say(kRemeasureFailed);
      return std::nullopt;
    case FreshMeasurement::Outcome::kNoMajority:
      log_(words_(kRemeasuredNoMajority, {fresh.offsets}));
      return std::nullopt;
    case FreshMeasurement::Outcome::kChosen:
      break;
  }
  log_(words_(kFreshMeasurementLine, {fresh.measurementLine}));
  // Both measurements were right at their own time: between them the
  // clock may have drifted, or been slewed, by as much as a clock can.
  // Beyond that, something set it.
  const std::chrono::nanoseconds between = fresh.chosen.taken - asked_.taken;
  // Nothing is set that the user was not asked about: a fresh answer
  // that does not bear the first out is said, not stepped.
  const bool agree = AgreeOverTime(asked_.sample, fresh.chosen.sample, between);
  if (!agree) {
    log_(words_(kRemeasuredOtherwise, {SignedSeconds(asked_.sample.offset),
                                       SignedSeconds(fresh.chosen.sample.offset), SignedSeconds(between).substr(1)}));
  }
  if (std::chrono::abs(fresh.chosen.sample.offset) < settings_.smallOffset) {
    Say(kSetMeanwhile);
    return std::nullopt;
  }
  if (!agree) {
    Say(kNotSteppedUnasked);
    return std::nullopt;
  }
  if (BeforeBuild(fresh.chosen)) {
    return std::nullopt;
  }
  return fresh.chosen;
}

void Step::Run() {
  if (Cancelled() || BeforeBuild(current_)) {
    return;
  }
  // A step this large is a time zone, a dead battery or a wrong server far
  // more often than a clock that drifted: asked first, whoever may set it.
  bool consented = false;
  if (std::chrono::abs(current_.sample.offset) > settings_.askBeyond) {
    if (!Asked(true)) {
      return;
    }
    consented = true;
    const std::optional<Measurement> fresh = Fresh();
    if (!fresh) {
      return;
    }
    current_ = *fresh;
    if (Cancelled()) {
      return;
    }
  }
  const platform::ClockStep step = services_.stepClock(current_.sample.offset);
  if (step == platform::ClockStep::kStepped) {
    SayStepped();
    return;
  }
  if (step == platform::ClockStep::kAutomaticSyncEnabled) {
    Paused(consented);
    return;
  }
  Say(kSetClockFailed);
  if (const char* reason = ReasonFor(step); reason != nullptr) {
    Say(reason);
  }
}

void Step::Paused(bool consented) {
  // The system keeps this clock itself. A small offset is its to correct;
  // a large one is set now only if the user says so, with automatic
  // synchronisation paused for the one step.
  if (std::chrono::abs(current_.sample.offset) < settings_.smallOffset) {
    Say(kKeptBySystem);
    return;
  }
  if (!consented && !Asked(false)) {
    return;
  }
  // Counted from the measurement to the moment nothing else can set the
  // clock: the question, the pause's password and a sleep all count.
  bool notWanted = false;
  const platform::OffsetOncePaused offset = [this, &notWanted]() -> std::optional<platform::ClockOffset> {
    const std::optional<Measurement> fresh = Fresh();
    if (!fresh) {
      notWanted = true;
      return std::nullopt;
    }
    current_ = *fresh;
    return fresh->sample.offset;
  };
  const platform::PausedStep paused =
      services_.stepClockPausingAutomaticSync(offset, [this] { return !services_.cancelled(); });
  if (paused.step == platform::ClockStep::kStepped) {
    SayStepped();
  } else if (paused.step == platform::ClockStep::kCancelled) {
    if (!notWanted) {
      Say(kStepCancelled);
    } else if (paused.automaticSyncOn && paused.pausedIt) {
      Say(kAutomaticSyncBackOn);
    }
  } else {
    Say(kSetClockFailed);
    if (const char* reason = ReasonFor(paused.step); reason != nullptr) {
      Say(reason);
    }
    if (paused.automaticSyncOn) {
      Say(paused.pausedIt ? kAutomaticSyncBackOn : kAutomaticSyncStayedOn);
    }
  }
  if (!paused.automaticSyncOn) {
    Say(kAutomaticSyncLeftOff);
  }
}

}  // namespace

void StepTheClock(const Measurement& measured, StepQuestion question, const Remeasure& remeasure,
                  const SyncServices& services, const SyncSettings& settings, const Wording& words,
                  const LogSink& log) {
  Step(measured, std::move(question), remeasure, services, settings, words, log).Run();
}

Measurement MeasurementOf(const UsableAnswer& answer, const AnswerChoice& choice) {
  return {answer.sample, choice.bound, platform::AddressText(answer.from->endpoint.address), answer.from->reply->taken,
          answer.times.replyArrived};
}

FreshMeasurement FreshMeasurementOf(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                    const std::vector<UsableAnswer>& first, const Wording& words) {
  FreshMeasurement fresh;
  if (answers.empty()) {
    return fresh;
  }
  const AnswerChoice choice = ChoiceOf(answers, exchange);
  if (!BorneOutByTheFirst(choice, answers, first)) {
    fresh.outcome = FreshMeasurement::Outcome::kNoMajority;
    fresh.offsets = AddressesWithOffsets(answers, words);
    return fresh;
  }
  fresh.outcome = FreshMeasurement::Outcome::kChosen;
  fresh.chosen = MeasurementOf(answers[*choice.chosen], choice);
  fresh.measurementLine = MeasurementWithCounts(answers, exchange, choice, words);
  return fresh;
}

}  // namespace quorix::sync
