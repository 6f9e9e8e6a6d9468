#pragma once
// Which of several servers' answers to believe: those that agree with a
// majority of the answers (Marzullo's intersection, as NTP's own selection
// finds its truechimers), and of those the one whose whole error bound is the
// tightest, as NTP picks its system peer by root distance. Pure: a function
// of the answers alone.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // What this side adds: the precision of this computer's clock readings.
  std::chrono::nanoseconds clientError{};
};

// RFC 5905's MINDISP, the least round trip an answer's distance counts
// (its root distance takes max(MINDISP, delay)): stamps taken in software
// on either side are off by more than loopback's microseconds, in a
// virtual machine by far more, and a round trip computed below zero says
// the stamps, not the network, were out. Half of it, 5 ms, is still far
// inside what any server worth refusing is off.
inline constexpr std::chrono::nanoseconds kLeastCountedRoundTrip = std::chrono::milliseconds(10);

// RFC 5905's MAXDIST, its fit test on the root distance: an answer whose
// whole bound (half its round trip, the error its server states of itself,
// the precisions) is larger does not know the time well enough to set a
// clock by, and its wide interval would agree with anything.
inline constexpr std::chrono::nanoseconds kMostDistance = std::chrono::milliseconds(1500);

// Why an answer that carries a time is still not one to believe.
enum class AnswerFault {
  kNone,
  kDistanceTooLarge,  // a whole bound beyond kMostDistance
  // The server's own two stamps lie further apart than the whole exchange
  // took, by more than the least counted round trip: stamps that contradict
  // the exchange say nothing of when the answer was made.
  kStampsContradictExchange,
};

// How far from the measured offset the truth may lie if the answer is
// honest: half the round trip (at least half the least counted), the
// server's stated error and this side's own.
std::chrono::nanoseconds DistanceOf(const AnswerSample& sample);

AnswerFault FaultOf(const AnswerSample& sample, std::chrono::nanoseconds computedRoundTrip);

// The interval the true offset lies in if the answer is honest.
struct OffsetInterval {
  platform::ClockOffset earliest{};
  platform::ClockOffset latest{};
};
OffsetInterval IntervalOf(const AnswerSample& sample);

struct AnswerChoice {
  // The answer the step follows: of those whose own offset lies where a
  // majority of the intervals allow the truth to be (any that shares a
  // point with that where none does), the one whose told bound is the
  // smallest, ties by its own distance (DistanceOf), then by the round trip:
  // the round trip alone is what the server's own stamps say, and a server
  // may stamp as it likes. None where no point is shared by more than half.
  std::optional<std::size_t> chosen;
  // How far from the chosen offset the truth can lie if at most a minority
  // of the answers lie: its own distance, widened to reach every point a
  // majority of the intervals allows. One liar stating nothing cannot make
  // it narrower than the honest answers' disagreement.
  std::chrono::nanoseconds bound{};
  // In the answers' order: those whose interval holds the chosen offset.
  std::vector<std::size_t> agreeing;
};

// Intervals that only touch agree: each end is a bound the truth may lie on.
// Where the answers in hand decided before every address answered
// (AnswersSettle), `pending` counts those still silent: any of them might
// have covered any point, so the bound reaches every point they could have
// made a majority's.
AnswerChoice ChooseAnswer(std::span<const AnswerSample> samples, std::size_t pending = 0);

// The same choice among estimates made otherwise (each entry's own agreed
// time, where several servers are checked): where each puts the offset,
// how far the truth may lie from it, and what breaks a tie, the smaller
// first.
struct Estimate {
  platform::ClockOffset offset{};
  std::chrono::nanoseconds distance{};
  std::chrono::nanoseconds tiebreak{};
};
AnswerChoice ChooseEstimate(std::span<const Estimate> estimates, std::size_t pending = 0);

// Whether the answers in hand already decide, whatever the addresses still
// silent say: more than half of those asked answered, and one point lies
// in every answer's interval, so it stays in a majority of any later set.
bool AnswersSettle(std::span<const AnswerSample> samples, std::size_t addressesAsked);

// Whether an answer falls within the range of offsets independent sources
// vouched for (Roughtime servers, for an NTS answer), widened only by what
// the exchange itself proves: half its round trip and this side's
// precision. The error a server states of itself is its word alone, and
// would let it stray as far as it states.
bool WithinVouched(const AnswerSample& sample, platform::ClockOffset earliest, platform::ClockOffset latest);

// The most a computer's clock may run off the true rate between two
// measurements, in parts per million: 500 for the frequency error Linux
// lets a clock have (MAXFREQ in <linux/timex.h>), and 500 for the slew
// adjtime() applies (its single-shot rate, 0.5 ms a second), as the
// system's own synchronisation may be slewing it while the user answers.
inline constexpr std::int64_t kMostDriftPartsPerMillion = 1000;

// The most a clock can have drifted over that long, at kMostDriftPartsPerMillion.
std::chrono::nanoseconds MostDriftOver(std::chrono::nanoseconds between);

// Whether a later measurement bears an earlier one out: their intervals
// share a point once the earlier one is widened by the drift the time
// between them allows.
bool AgreeOverTime(const AnswerSample& earlier, const AnswerSample& later, std::chrono::nanoseconds between);

// How far from the truth the clock can be right after it was stepped by
// a chosen offset: its told bound, what the clock may have drifted between
// the answer's arrival and the step (a relative step carries that drift
// along), and the step's own rounding.
std::chrono::nanoseconds BoundAfterStep(std::chrono::nanoseconds bound, std::chrono::nanoseconds sinceMeasured);

}  // namespace quorix::sync
