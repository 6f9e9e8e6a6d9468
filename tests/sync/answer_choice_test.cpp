#include "sync/answer_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorix::sync {
namespace {

using std::chrono::milliseconds;

// An answer by its offset and round trip in milliseconds, and the error
// the server states of itself.
AnswerSample Answer(int offset, int roundTrip, int serverError = 0) {
  return {milliseconds(offset), milliseconds(roundTrip), milliseconds(serverError)};
}

struct ChoiceCase {
  const char* name;
  std::vector<AnswerSample> answers;
  std::vector<std::size_t> survivors;
  std::optional<std::size_t> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }

class AnswerChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AnswerChoiceTest, KeepsTheAgreeingMajorityAndTakesItsShortestRoundTrip) {
  const AnswerChoice choice = ChooseAnswer(GetParam().answers);
  EXPECT_EQ(choice.survivors, GetParam().survivors);
  EXPECT_EQ(choice.chosen, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerChoiceTest,
    ::testing::Values(
        ChoiceCase{"NoAnswer", {}, {}, std::nullopt},
        ChoiceCase{"OneAnswerIsUsedAsItIs", {Answer(5000, 40)}, {0}, 0},
        // [-10, 10] and [10, 30]: a shared bound is a shared point.
        ChoiceCase{"TwoTouching", {Answer(0, 20), Answer(20, 20)}, {0, 1}, 0},
        ChoiceCase{"TwoDisjoint", {Answer(0, 20), Answer(21, 20)}, {}, std::nullopt},
        ChoiceCase{"TwoNestedTakeTheNarrower", {Answer(0, 200), Answer(5, 10)}, {0, 1}, 1},
        // The liar has the quickest answer of all and is still left out.
        ChoiceCase{"ThreeOneLiar", {Answer(5000, 2), Answer(0, 10), Answer(1, 8)}, {1, 2}, 2},
        // [-10, 10], [5, 25], [20, 40]: each shares a point with one other,
        // a majority of three.
        ChoiceCase{"ThreeInAChain", {Answer(0, 20), Answer(15, 20), Answer(30, 20)}, {0, 1, 2}, 0},
        ChoiceCase{"ThreeAllApart", {Answer(0, 2), Answer(100, 2), Answer(200, 2)}, {}, std::nullopt},
        ChoiceCase{"FourOneLiarFirst", {Answer(5000, 1), Answer(0, 9), Answer(2, 7), Answer(-1, 8)}, {1, 2, 3}, 2},
        ChoiceCase{"FourOneLiarLast", {Answer(0, 9), Answer(2, 7), Answer(-1, 8), Answer(-5000, 1)}, {0, 1, 2}, 1},
        // Two liars that agree with each other are half, not a majority.
        ChoiceCase{"FourTwoLiars", {Answer(5000, 4), Answer(0, 4), Answer(5001, 4), Answer(1, 4)}, {}, std::nullopt},
        ChoiceCase{"FourAllAgree", {Answer(0, 8), Answer(1, 6), Answer(-1, 9), Answer(2, 7)}, {0, 1, 2, 3}, 1},
        // What the server says of its own distance from the reference
        // widens its interval: [-5, 65] reaches [-5, 5].
        ChoiceCase{"TheServersOwnErrorCounts", {Answer(0, 10), Answer(30, 10, 30)}, {0, 1}, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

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
                      SettleCase{"TwoOfThreeDisagree", {Answer(0, 2), Answer(10, 2)}, 3, false},
                      SettleCase{"HalfOfFourIsNotAMajority", {Answer(0, 2), Answer(1, 2)}, 4, false},
                      SettleCase{"ThreeOfFourAgree", {Answer(0, 2), Answer(1, 2), Answer(-1, 2)}, 4, true},
                      // Each pair but not all three share a point: a fourth
                      // answer could still leave one of them out.
                      SettleCase{"ThreeOfFourInAChain", {Answer(0, 20), Answer(15, 20), Answer(30, 20)}, 4,
                                 false}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorix::sync
