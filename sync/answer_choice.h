#pragma once
// Which of several servers' answers to believe: those that agree with a
// majority of the answers (Marzullo's intersection, as NTP's own selection
// finds its truechimers), and of those the one the network disturbed least.
// Pure: a function of the answers alone.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace quorix::sync {

// One answer as the choice sees it: where it puts the true offset, and how
// far from there the truth can lie.
struct AnswerSample {
  platform::ClockOffset offset{};
  std::chrono::nanoseconds roundTrip{};
  // Beyond half the round trip: what the server says of its own distance
  // from the reference (half its root delay, its root dispersion and its
  // precision).
  std::chrono::nanoseconds serverError{};
};

// The interval the true offset lies in if the answer is honest.
struct OffsetInterval {
  platform::ClockOffset earliest{};
  platform::ClockOffset latest{};
};
OffsetInterval IntervalOf(const AnswerSample& sample);

struct AnswerChoice {
  // In the answers' order: each shares a point with a majority of them.
  std::vector<std::size_t> survivors;
  // The survivor with the smallest round trip; none where no point is
  // shared by more than half of the answers.
  std::optional<std::size_t> chosen;
};

// Intervals that only touch agree: each end is a bound the truth may lie on.
AnswerChoice ChooseAnswer(std::span<const AnswerSample> samples);

// Whether the answers in hand already decide, whatever the addresses still
// silent say: more than half of those asked answered, and one point lies
// in every answer's interval, so it stays in a majority of any later set.
bool AnswersSettle(std::span<const AnswerSample> samples, std::size_t addressesAsked);

}  // namespace quorix::sync
