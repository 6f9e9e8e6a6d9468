#include "answer_choice.h"

#include <algorithm>

namespace quorix::sync {

std::chrono::nanoseconds DistanceOf(const AnswerSample& sample) {
  // The offset's error is at most half the round trip, however the delay
  // split between the two ways (RFC 5905, 8): the truth lies within it of
  // the measured offset, plus what either clock is off.
  return std::max(sample.roundTrip, kLeastCountedRoundTrip) / 2 + sample.serverError + sample.clientError;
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
  for (const std::size_t survivor : choice.survivors) {
    if (!choice.chosen || samples[survivor].roundTrip < samples[*choice.chosen].roundTrip) {
      choice.chosen = survivor;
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

bool AgreeOverTime(const AnswerSample& earlier, const AnswerSample& later, std::chrono::nanoseconds between) {
  const std::chrono::nanoseconds drift = std::chrono::abs(between) * kMostDriftPartsPerMillion / 1'000'000;
  const OffsetInterval before = IntervalOf(earlier);
  const OffsetInterval now = IntervalOf(later);
  return before.earliest - drift <= now.latest && now.earliest <= before.latest + drift;
}

}  // namespace quorix::sync
