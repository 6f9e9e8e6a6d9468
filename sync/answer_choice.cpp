#include "answer_choice.h"

#include <algorithm>

namespace quorix::sync {

std::chrono::nanoseconds DistanceOf(const AnswerSample& sample) {
  // The offset's error is at most half the round trip, however the delay
  // split between the two ways (RFC 5905, 8): the truth lies within it of
  // the measured offset, plus what either clock is off.
  return std::max(sample.roundTrip, kLeastCountedRoundTrip) / 2 + sample.serverError + sample.clientError;
}

AnswerFault FaultOf(const AnswerSample& sample, std::chrono::nanoseconds computedRoundTrip) {
  if (DistanceOf(sample) > kMostDistance) {
    return AnswerFault::kDistanceTooLarge;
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

AnswerChoice ChooseEstimate(std::span<const Estimate> samples, std::size_t pending) {
  std::vector<OffsetInterval> intervals;
  for (const Estimate& estimate : samples) {
    intervals.push_back({estimate.offset - estimate.distance, estimate.offset + estimate.distance});
  }
  const std::size_t count = intervals.size();
  // Where the truth may lie if at most a minority of the answers lie: a
  // point more than half of them cover, counting the silent as covering it.
  const auto allowed = [&intervals, count, pending](platform::ClockOffset point) {
    const auto covering = static_cast<std::size_t>(std::count_if(
        intervals.begin(), intervals.end(), [point](const auto& i) { return i.earliest <= point && point <= i.latest; }));
    return 2 * covering + pending > count;
  };
  // How many intervals cover a point rises only at a start and falls only
  // past an end: the allowed points begin at a start and end at an end.
  std::optional<platform::ClockOffset> lowest;
  std::optional<platform::ClockOffset> highest;
  for (const OffsetInterval& interval : intervals) {
    if (allowed(interval.earliest) && (!lowest || interval.earliest < *lowest)) {
      lowest = interval.earliest;
    }
    if (allowed(interval.latest) && (!highest || interval.latest > *highest)) {
      highest = interval.latest;
    }
  }
  AnswerChoice choice;
  if (!lowest || !highest) {
    return choice;
  }
  // A liar whose interval merely reaches the allowed points could pull the
  // step outside every other's bound: the step follows an answer whose own
  // offset is allowed, where there is one.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < count; ++i) {
    if (allowed(samples[i].offset)) {
      candidates.push_back(i);
    }
  }
  if (candidates.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      // The most covered point of an interval is its own start or the start
      // of another that begins inside it.
      bool reaches = allowed(intervals[i].earliest);
      for (std::size_t j = 0; j < count && !reaches; ++j) {
        const platform::ClockOffset start = intervals[j].earliest;
        reaches = intervals[i].earliest <= start && start <= intervals[i].latest && allowed(start);
      }
      if (reaches) {
        candidates.push_back(i);
      }
    }
  }
  const auto told = [&samples, &lowest, &highest](std::size_t i) {
    const platform::ClockOffset offset = samples[i].offset;
    return std::max({samples[i].distance, offset - *lowest, *highest - offset});
  };
  const auto better = [&samples, &told](std::size_t a, std::size_t b) {
    if (told(a) != told(b)) {
      return told(a) < told(b);
    }
    const auto distanceA = samples[a].distance;
    const auto distanceB = samples[b].distance;
    return distanceA != distanceB ? distanceA < distanceB : samples[a].tiebreak < samples[b].tiebreak;
  };
  for (const std::size_t candidate : candidates) {
    if (!choice.chosen || better(candidate, *choice.chosen)) {
      choice.chosen = candidate;
    }
  }
  choice.bound = told(*choice.chosen);
  const platform::ClockOffset stepped = samples[*choice.chosen].offset;
  for (std::size_t i = 0; i < count; ++i) {
    if (intervals[i].earliest <= stepped && stepped <= intervals[i].latest) {
      choice.agreeing.push_back(i);
    }
  }
  return choice;
}

AnswerChoice ChooseAnswer(std::span<const AnswerSample> samples, std::size_t pending) {
  std::vector<Estimate> estimates;
  for (const AnswerSample& sample : samples) {
    estimates.push_back({sample.offset, DistanceOf(sample), sample.roundTrip});
  }
  return ChooseEstimate(estimates, pending);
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

std::chrono::nanoseconds BoundAfterStep(std::chrono::nanoseconds bound, std::chrono::nanoseconds sinceMeasured) {
  // The step is handed over in whole microseconds, half of one lost at most.
  return bound + MostDriftOver(sinceMeasured) + std::chrono::microseconds(1);
}

}  // namespace quorix::sync
