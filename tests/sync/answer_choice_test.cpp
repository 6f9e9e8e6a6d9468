#include "sync/answer_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix::sync {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// An answer by its offset and round trip in milliseconds, and the error
// the server states of itself.
AnswerSample Answer(int offset, int roundTrip, int serverError = 0) {
  return {milliseconds(offset), milliseconds(roundTrip), milliseconds(serverError)};
}

// Honest servers on one clock, stating no error of their own, as a stratum-1
// server with a hardware reference may: offsets and round trips in
// microseconds, the round trip as computed (below zero where the stamps of
// the two sides were not taken at the same point; the exchange counts such
// a one as zero).
AnswerSample Honest(int offsetMicroseconds, int roundTripMicroseconds) {
  return {microseconds(offsetMicroseconds), std::max(nanoseconds(0), nanoseconds(microseconds(roundTripMicroseconds))),
          nanoseconds(0), nanoseconds(50)};
}

struct ChoiceCase {
  const char* name;
  std::vector<AnswerSample> answers;
  // Those whose interval holds the chosen offset.
  std::vector<std::size_t> agreeing;
  std::optional<std::size_t> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class AnswerChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AnswerChoiceTest, FollowsAnAnswerWhereAMajorityPutsTheTruthWithTheSmallestBoundTold) {
  const AnswerChoice choice = ChooseAnswer(GetParam().answers);
  EXPECT_EQ(choice.agreeing, GetParam().agreeing);
  EXPECT_EQ(choice.chosen, GetParam().chosen);
  if (choice.chosen) {
    EXPECT_GE(choice.bound, DistanceOf(GetParam().answers[*choice.chosen]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerChoiceTest,
    ::testing::Values(
        ChoiceCase{"NoAnswer", {}, {}, std::nullopt},
        ChoiceCase{"OneAnswerIsUsedAsItIs", {Answer(5000, 40)}, {0}, 0},
        // [-10, 10] and [10, 30]: a shared bound is a shared point, and
        // only the chosen answer's interval holds its offset.
        ChoiceCase{"TwoTouching", {Answer(0, 20), Answer(20, 20)}, {0}, 0},
        ChoiceCase{"TwoDisjoint", {Answer(0, 20), Answer(21, 20)}, {}, std::nullopt},
        ChoiceCase{"TwoNestedTakeTheNarrower", {Answer(0, 200), Answer(5, 10)}, {0, 1}, 1},
        // The liar has the quickest answer of all and is still left out.
        ChoiceCase{"ThreeOneLiar", {Answer(5000, 2), Answer(0, 10), Answer(1, 8)}, {1, 2}, 2},
        // [-10, 10], [5, 25], [20, 40]: each shares a point with one other,
        // a majority of three; the middle one's ±10 reaches both places.
        ChoiceCase{"ThreeInAChain", {Answer(0, 20), Answer(15, 20), Answer(30, 20)}, {1}, 1},
        ChoiceCase{"ThreeAllApart", {Answer(0, 2), Answer(100, 2), Answer(200, 2)}, {}, std::nullopt},
        ChoiceCase{"FourOneLiarFirst", {Answer(5000, 1), Answer(0, 9), Answer(2, 7), Answer(-1, 8)}, {1, 2, 3}, 2},
        ChoiceCase{"FourOneLiarLast", {Answer(0, 9), Answer(2, 7), Answer(-1, 8), Answer(-5000, 1)}, {0, 1, 2}, 1},
        // Two liars that agree with each other are half, not a majority.
        ChoiceCase{"FourTwoLiars", {Answer(5000, 4), Answer(0, 4), Answer(5001, 4), Answer(1, 4)}, {}, std::nullopt},
        ChoiceCase{"FourAllAgree", {Answer(0, 8), Answer(1, 6), Answer(-1, 9), Answer(2, 7)}, {0, 1, 2, 3}, 1},
        // What the server says of its own distance from the reference
        // widens its interval: [-5, 65] reaches [-5, 5].
        ChoiceCase{"TheServersOwnErrorCounts", {Answer(0, 10), Answer(30, 10, 30)}, {0, 1}, 0},
        // Loopback's microseconds are no measure of the stamps' error: the
        // least counted round trip keeps honest answers together.
        ChoiceCase{"HonestWithZeroRoundTrips", {Honest(0, 0), Honest(7, 0), Honest(-4, 0), Honest(12, 0)},
                   {0, 1, 2, 3}, 0},
        ChoiceCase{"HonestWithRoundTripsBelowZero",
                   {Honest(3, -20), Honest(-9, -3), Honest(15, 4), Honest(-2, -40)}, {0, 1, 2, 3}, 0},
        // The one in the middle tells the smallest bound.
        ChoiceCase{"HonestWithAFewMicroseconds", {Honest(30, 8), Honest(-25, 5), Honest(2, 11)}, {0, 1, 2}, 2},
        ChoiceCase{"EqualOffsets", {Honest(0, 0), Honest(0, 0)}, {0, 1}, 0},
        // Still far inside what a liar is off: 30 ms and 50 ms apart are
        // refused whatever the round trips.
        ChoiceCase{"ALiarThirtyMillisecondsOff",
                   {Honest(30'000, 0), Honest(0, 0), Honest(5, 3), Honest(-3, 0)}, {1, 2, 3}, 1},
        ChoiceCase{"ALiarFiftyMillisecondsOffWithTheQuickestAnswer",
                   {Honest(0, 900), Honest(50'000, 0), Honest(40, 700), Honest(-30, 800)}, {0, 2, 3}, 2},
        // A server 1.49 s ahead stating 1.49 s of error of its own, whose
        // stamps make its round trip zero: its interval reaches the honest
        // ones', and it still never sets the clock.
        ChoiceCase{"TheCunningLiarAmongThreeHonest",
                   {Answer(1490, 0, 1490), Answer(0, 30, 11), Answer(1, 30, 11), Answer(-1, 30, 11)},
                   {0, 1, 2, 3},
                   1},
        ChoiceCase{"TheCunningLiarAmongTwoHonest", {Answer(0, 30, 11), Answer(1490, 0, 1490), Answer(1, 30, 11)},
                   {0, 1, 2},
                   2},
        // The whole bound decides, not the round trip: 2 ms of round trip
        // with 20 ms of stated error is the looser answer.
        ChoiceCase{"TheTightestBoundOverTheShortestRoundTrip", {Answer(0, 2, 20), Answer(3, 30, 0)}, {0, 1}, 1},
        // A liar 30 ms ahead stating nothing of its own, with the tightest
        // bound of all ([25, 35]), reaches the honest [-26, 26]: it shares a
        // point with them, but its offset lies outside where a majority puts
        // the truth, so it does not decide the step, nor agree with it.
        ChoiceCase{"ATightLiarAtTheEdgeDoesNotDecide",
                   {Answer(30, 2), Answer(0, 30, 11), Answer(1, 30, 11), Answer(-1, 32, 11)},
                   {1, 2, 3},
                   1},
        // This side's own precision widens every interval: [-5, 5] and
        // [5.5, 15.5] meet once it is half a millisecond.
        ChoiceCase{"ThisSidesOwnErrorCounts",
                   {{milliseconds(0), milliseconds(0), nanoseconds(0), microseconds(250)},
                    {microseconds(10'500), milliseconds(0), nanoseconds(0), microseconds(250)}},
                   {0},
                   0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Where a liar's interval and an honest one meet, the truth may lie in
// either place a majority allows: the bound told reaches both, and the step
// follows the answer that keeps it smallest. The truth is at 0.
struct LiarCase {
  const char* name;
  std::vector<AnswerSample> answers;
  std::size_t pending;  // addresses not yet answered where the answers in hand decided
  std::size_t chosen;
  int bound;  // milliseconds
};

void PrintTo(const LiarCase& c, std::ostream* out) { *out << c.name; }

class BoundWithALiarTest : public ::testing::TestWithParam<LiarCase> {};

TEST_P(BoundWithALiarTest, ReachesEveryTimeAMajorityAllows) {
  const AnswerChoice choice = ChooseAnswer(GetParam().answers, GetParam().pending);
  ASSERT_TRUE(choice.chosen);
  EXPECT_EQ(*choice.chosen, GetParam().chosen);
  EXPECT_EQ(choice.bound, milliseconds(GetParam().bound));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundWithALiarTest,
    ::testing::Values(
        // A tight honest server [-15, 15], an honest one stating 1.4 s of
        // error, and a liar 1.38 s ahead stating nothing, answering at once:
        // [1375, 1385] is as much a majority's as [-15, 15]. Before, the
        // liar's own ±5 ms was told.
        LiarCase{"WideHonestAndATightLiar", {Answer(0, 30), Answer(0, 30, 1400), Answer(1380, 0)}, 0, 0, 1385},
        LiarCase{"WideHonestAndATightLiarListedFirst", {Answer(1380, 0), Answer(0, 30, 1400), Answer(0, 30)}, 0, 2,
                 1385},
        // [-26, 26] and [-16, 36] with a liar at [32, 42]: the step follows
        // the middle one, whose ±26 reaches both places.
        LiarCase{"TwoHonestAndALiarAtTheEdge", {Answer(0, 30, 11), Answer(10, 30, 11), Answer(37, 2)}, 0, 1, 26},
        // Decided by the second honest answer and the liar before the first
        // came: the silent one could have backed either, so all of both
        // intervals is allowed.
        LiarCase{"TwoHonestAndALiarDecidedEarly", {Answer(10, 30, 11), Answer(37, 2)}, 1, 0, 32}),
    [](const ::testing::TestParamInfo<LiarCase>& info) { return info.param.name; });

// One liar anywhere from 3 s behind to 3 s ahead, stating nothing or as
// much as it may, among honest answers whose intervals hold the truth (0):
// wherever the step goes, the truth lies within the bound told.
TEST(BoundWithALiarTest, HoldsWhereverTheLiarStands) {
  const std::vector<std::vector<AnswerSample>> honestSets = {
      {Answer(0, 30), Answer(0, 30, 1400)},
      {Answer(0, 30, 11), Answer(10, 30, 11)},
      {Answer(-3, 20, 2), Answer(4, 40, 5), Answer(1, 25)},
      {Answer(-900, 20, 1000), Answer(2, 12), Answer(1, 25)},
  };
  for (const auto& honest : honestSets) {
    for (const int liarError : {0, 700, 1490}) {
      for (int liar = -3000; liar <= 3000; liar += 1) {
        for (const std::size_t at : {std::size_t{0}, honest.size()}) {
          std::vector<AnswerSample> answers = honest;
          answers.insert(answers.begin() + static_cast<std::ptrdiff_t>(at), Answer(liar, 0, liarError));
          const AnswerChoice choice = ChooseAnswer(answers);
          ASSERT_TRUE(choice.chosen) << liar;  // the honest answers alone are a majority
          ASSERT_LE(std::chrono::abs(answers[*choice.chosen].offset), choice.bound)
              << "liar at " << liar << " ms stating " << liarError << " ms; " << honest.size() << " honest";
        }
        // Decided by one honest answer and the liar, the rest silent.
        const std::vector<AnswerSample> early = {honest.back(), Answer(liar, 0, liarError)};
        const AnswerChoice choice = ChooseAnswer(early, honest.size() - 1);
        if (choice.chosen) {
          ASSERT_LE(std::chrono::abs(early[*choice.chosen].offset), choice.bound) << "early, liar at " << liar;
        }
      }
    }
  }
}

// The limit is on the whole bound, as RFC 5905's root distance: half the
// round trip and the server's stated error together.
TEST(AnswerFaultTest, AServerIsBelievedOnlyAsFarAsItCanBe) {
  struct Case {
    int roundTrip;
    int statedError;
    int computedRoundTrip;
    AnswerFault fault;
  };
  for (const Case& c : {Case{30, 11, 30, AnswerFault::kNone},
                        // 5 ms (half the least counted round trip) and 1495 ms: 1.5 s exactly.
                        Case{0, 1495, 0, AnswerFault::kNone},
                        Case{0, 1496, 0, AnswerFault::kDistanceTooLarge},
                        // Neither alone is too much; together they are.
                        Case{30, 1490, 30, AnswerFault::kDistanceTooLarge},
                        Case{3002, 0, 3002, AnswerFault::kDistanceTooLarge},
                        Case{30, 16'000, 30, AnswerFault::kDistanceTooLarge},
                        // Two sides' stamps a few milliseconds apart are no fault.
                        Case{0, 0, -10, AnswerFault::kNone},
                        Case{0, 0, -11, AnswerFault::kStampsContradictExchange},
                        Case{0, 1400, -470, AnswerFault::kStampsContradictExchange}}) {
    EXPECT_EQ(FaultOf(Answer(0, c.roundTrip, c.statedError), milliseconds(c.computedRoundTrip)), c.fault)
        << c.roundTrip << " ms round trip, " << c.statedError << " ms stated, " << c.computedRoundTrip
        << " ms computed";
  }
}

// An NTS answer against what the Roughtime servers vouched for, here
// [-100, 100] ms: its own 10 ms round trip and 1 ms of precision widen it,
// the 1.49 s its server states of itself do not.
TEST(WithinVouchedTest, OnlyWhatTheExchangeProvesWidensTheAnswer) {
  struct Case {
    int offset;
    int serverError;
    bool within;
  };
  for (const Case& c : {Case{0, 0, true}, Case{105, 0, true}, Case{107, 0, false}, Case{-106, 0, true},
                        Case{1000, 1490, false}, Case{-300, 1490, false}}) {
    const AnswerSample sample{milliseconds(c.offset), milliseconds(10), milliseconds(c.serverError), milliseconds(1)};
    EXPECT_EQ(WithinVouched(sample, milliseconds(-100), milliseconds(100)), c.within) << c.offset;
  }
}

struct SettleCase {
  const char* name;
  std::vector<AnswerSample> inHand;
  std::size_t asked;
  bool settled;
};

void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.name; }

class AnswersSettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(AnswersSettleTest, OnlyAnAgreeingMajorityOfThoseAskedEndsTheWait) {
  EXPECT_EQ(AnswersSettle(GetParam().inHand, GetParam().asked), GetParam().settled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswersSettleTest,
    ::testing::Values(SettleCase{"NothingYet", {}, 1, false},
                      SettleCase{"TheOnlyAddressAnswered", {Answer(0, 1)}, 1, true},
                      SettleCase{"OneOfTwo", {Answer(0, 1)}, 2, false},
                      SettleCase{"TwoOfThreeAgree", {Answer(0, 2), Answer(1, 2)}, 3, true},
                      // Beyond the least counted round trip's reach, 5 ms either side.
                      SettleCase{"TwoOfThreeDisagree", {Answer(0, 2), Answer(11, 2)}, 3, false},
                      SettleCase{"HalfOfFourIsNotAMajority", {Answer(0, 2), Answer(1, 2)}, 4, false},
                      SettleCase{"ThreeOfFourAgree", {Answer(0, 2), Answer(1, 2), Answer(-1, 2)}, 4, true},
                      // Each pair but not all three share a point: a fourth
                      // answer could still leave one of them out.
                      SettleCase{"ThreeOfFourInAChain", {Answer(0, 20), Answer(15, 20), Answer(30, 20)}, 4,
                                 false}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return info.param.name; });

struct OverTimeCase {
  const char* name;
  AnswerSample earlier;
  AnswerSample later;
  nanoseconds between;
  bool agree;
};

void PrintTo(const OverTimeCase& c, std::ostream* out) { *out << c.name; }

class AgreeOverTimeTest : public ::testing::TestWithParam<OverTimeCase> {};

TEST_P(AgreeOverTimeTest, AllowsTheDriftOfTheTimeBetweenAndNoMore) {
  EXPECT_EQ(AgreeOverTime(GetParam().earlier, GetParam().later, GetParam().between), GetParam().agree);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgreeOverTimeTest,
    ::testing::Values(
        // Reaches of 5 ms each: 10 ms apart still touch, 11 ms do not.
        OverTimeCase{"AtOnceWithinReach", Answer(125'000, 2), Answer(125'010, 2), nanoseconds(0), true},
        OverTimeCase{"AtOnceBeyondReach", Answer(125'000, 2), Answer(125'011, 2), nanoseconds(0), false},
        // 400 ppm for 12 s is 4.8 ms, a minute's is 24 ms: 1000 ppm allows
        // 12 ms and 60 ms beyond the reaches.
        OverTimeCase{"TwelveSecondsOf400Ppm", Answer(125'000, 0), Answer(125'005, 0), std::chrono::seconds(12), true},
        OverTimeCase{"AMinuteOf400Ppm", Answer(125'000, 0), Answer(125'024, 0), std::chrono::seconds(60), true},
        OverTimeCase{"AMinuteOf400PpmTheOtherWay", Answer(125'000, 0), Answer(124'976, 0), std::chrono::seconds(60),
                     true},
        OverTimeCase{"TwelveSecondsAtTheMostDrift", Answer(0, 0), Answer(22, 0), std::chrono::seconds(12), true},
        OverTimeCase{"JustBeyondTheMostDrift", Answer(0, 0), Answer(23, 0), std::chrono::seconds(12), false},
        // 200 days between allow 17280 s: nothing overflows on the way.
        OverTimeCase{"TwoHundredDaysApart", Answer(0, 0), Answer(17'270'000, 0), std::chrono::hours(24 * 200), true},
        OverTimeCase{"TwoHundredDaysAndMoreThanTheirDrift", Answer(0, 0), Answer(17'290'000, 0),
                     std::chrono::hours(24 * 200), false},
        OverTimeCase{"AJumpOfASecond", Answer(125'000, 0), Answer(124'000, 0), std::chrono::seconds(60), false}),
    [](const ::testing::TestParamInfo<OverTimeCase>& info) { return info.param.name; });

// Right after a step the clock is as right as the answer it followed, less
// what it may have drifted since that answer came, and the step's rounding.
TEST(BoundAfterStepTest, IsTheAnswersBoundWidenedByTheDriftSinceIt) {
  using std::chrono::microseconds;
  // A 30 ms round trip and 2 ms stated: 17 ms.
  const AnswerSample stepped = Answer(125'000, 30, 2);
  EXPECT_EQ(DistanceOf(stepped), milliseconds(17));
  const nanoseconds bound = ChooseAnswer(std::vector<AnswerSample>{stepped}).bound;
  EXPECT_EQ(bound, milliseconds(17));
  EXPECT_EQ(BoundAfterStep(bound, nanoseconds(0)), milliseconds(17) + microseconds(1));
  // 1000 ppm: 3 ms after three seconds, 86.4 s after a day.
  EXPECT_EQ(BoundAfterStep(bound, std::chrono::seconds(3)), milliseconds(20) + microseconds(1));
  EXPECT_EQ(BoundAfterStep(bound, std::chrono::hours(24)), milliseconds(86'417) + microseconds(1));
}

}  // namespace
}  // namespace quorix::sync
