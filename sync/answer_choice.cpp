#include "answer_choice.h"

#include <algorithm>

namespace quorix::sync {

std::chrono::nanoseconds DistanceOf(const AnswerSample& sample) {
  // The offset's error is at most half the round trip, however the delay
  // split between the two ways (RFC 5905, 8): the truth lies within it of
  // the measured offset, plus what either clock is off.
  return std::max(sample.roundTrip, kLeastCountedRoundTrip) / 2 + sample.serverError + sample.clientError;
}

AnswerFault FaultOf(std::chrono::nanoseconds statedError, std::chrono::nanoseconds computedRoundTrip) {
  if (statedError > kMostStatedError) {
    return AnswerFault::kStatedErrorTooLarge;
  }
  if (computedRoundTrip < -kLeastCountedRoundTrip) {
    return AnswerFault::kStampsContradictExchange;
  }
  return AnswerFault::kNone;
}

OffsetInterval IntervalOf(const AnswerSample& sample) {
  const std::chrono::nanoseconds reach = DistanceOf(sample);
  return {sample.offset - reach, sample.offset + reach};
}

AnswerChoice ChooseAnswer(std::span<const AnswerSample> samples) {
  std::vector<OffsetInterval> intervals;
  for (const AnswerSample& sample : samples) {
    intervals.push_back(IntervalOf(sample));
  }
  const auto coverage = [&intervals](platform::ClockOffset point) {
    return static_cast<std::size_t>(std::count_if(intervals.begin(), intervals.end(), [point](const auto& i) {
      return i.earliest <= point && point <= i.latest;
    }));
  };
  AnswerChoice choice;
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    // How many intervals cover a point rises only at an interval's start,
    // so the most covered point of this interval is its own start or the
    // start of another that begins inside it.
    bool agrees = 2 * coverage(intervals[i].earliest) > intervals.size();
    for (std::size_t j = 0; j < intervals.size() && !agrees; ++j) {
      const platform::ClockOffset start = intervals[j].earliest;
      agrees = intervals[i].earliest <= start && start <= intervals[i].latest &&
               2 * coverage(start) > intervals.size();
    }
    if (agrees) {
      choice.survivors.push_back(i);
    }
  }
  // A survivor whose interval merely reaches the shared range could pull
  // the step outside every other's bound: the step goes where a majority
  // of the answers allow the truth to be, where any survivor's offset lies
  // there, and to the tightest bound among those.
  std::vector<std::size_t> candidates;
  for (const std::size_t survivor : choice.survivors) {
    if (2 * coverage(samples[survivor].offset) > intervals.size()) {
      candidates.push_back(survivor);
    }
  }
  if (candidates.empty()) {
    candidates = choice.survivors;
  }
  const auto tighter = [&samples](std::size_t a, std::size_t b) {
    const auto distanceA = DistanceOf(samples[a]);
    const auto distanceB = DistanceOf(samples[b]);
    return distanceA != distanceB ? distanceA < distanceB : samples[a].roundTrip < samples[b].roundTrip;
  };
  for (const std::size_t candidate : candidates) {
    if (!choice.chosen || tighter(candidate, *choice.chosen)) {
      choice.chosen = candidate;
    }
  }
  return choice;
}

bool AnswersSettle(std::span<const AnswerSample> samples, std::size_t addressesAsked) {
  if (samples.empty() || 2 * samples.size() <= addressesAsked) {
    return false;
  }
  platform::ClockOffset latestStart = platform::ClockOffset::min();
  platform::ClockOffset earliestEnd = platform::ClockOffset::max();
  for (const AnswerSample& sample : samples) {
    const OffsetInterval interval = IntervalOf(sample);
    latestStart = std::max(latestStart, interval.earliest);
    earliestEnd = std::min(earliestEnd, interval.latest);
  }
  return latestStart <= earliestEnd;
}

bool WithinVouched(const AnswerSample& sample, platform::ClockOffset earliest, platform::ClockOffset latest) {
  AnswerSample measured = sample;
  measured.serverError = std::chrono::nanoseconds(0);
  const OffsetInterval interval = IntervalOf(measured);
  return earliest <= interval.latest && interval.earliest <= latest;
}

std::chrono::nanoseconds MostDriftOver(std::chrono::nanoseconds between) {
  // Divided before it is multiplied: a product of the nanoseconds of months
  // between would overflow.
  const std::int64_t nanoseconds = std::chrono::abs(between).count();
  return std::chrono::nanoseconds(nanoseconds / 1'000'000 * kMostDriftPartsPerMillion +
                                  nanoseconds % 1'000'000 * kMostDriftPartsPerMillion / 1'000'000);
}

bool AgreeOverTime(const AnswerSample& earlier, const AnswerSample& later, std::chrono::nanoseconds between) {
  const std::chrono::nanoseconds drift = MostDriftOver(between);
  const OffsetInterval before = IntervalOf(earlier);
  const OffsetInterval now = IntervalOf(later);
  return before.earliest - drift <= now.latest && now.earliest <= before.latest + drift;
}

std::chrono::nanoseconds BoundAfterStep(const AnswerSample& stepped, std::chrono::nanoseconds sinceMeasured) {
  // The step is handed over in whole microseconds, half of one lost at most.
  return DistanceOf(stepped) + MostDriftOver(sinceMeasured) + std::chrono::microseconds(1);
}

}  // namespace quorix::sync
