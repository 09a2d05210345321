// The equal error rate of the user-match evaluation on score lists whose
// answer is worked out by hand: where false accepts (impostor >= threshold)
// and false rejects (genuine < threshold) meet, interpolated between the two
// swept thresholds that straddle the crossing.
#include "tools/eval_users/equal_error_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kxeval::ComputeEqualErrorRate;
using kxeval::RatesAtThreshold;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    const char* name;
    std::vector<double> genuine;
    std::vector<double> impostor;
    double rate;
    double threshold;
};

class EqualErrorRateCases : public ::testing::TestWithParam<Case> {};

TEST_P(EqualErrorRateCases, MatchesTheWorkedAnswer) {
    const Case& c = GetParam();
    const auto eer = ComputeEqualErrorRate(c.genuine, c.impostor);
    ASSERT_TRUE(eer.has_value());
    EXPECT_NEAR(eer->rate, c.rate, 1e-12);
    EXPECT_EQ(eer->threshold, c.threshold);
}

// Swapping the roles of the lists mirrors the curve: the rate of the reversed
// problem is reached at the same crossing, so separated sets give 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Worked, EqualErrorRateCases,
    ::testing::Values(Case{"Separated", {3, 4}, {1, 2}, 0.0, 3}, Case{"Reversed", {1, 2}, {3, 4}, 1.0, 3},
                      Case{"OneScoreEach", {5}, {5}, 0.5, kInf},
                      // 20: false rejects 1/4 (10), false accepts 1/4 (35): they meet on a point.
                      Case{"MeetOnAPoint", {40, 10, 30, 20}, {35, 0, 15, 5}, 0.25, 20},
                      // 3: FRR 1/2, FAR 2/3; 4: FRR 1, FAR 2/3; the difference falls from 1/6 to -1/3,
                      // a third of the way: 1/2 + 1/3 x 1/2.
                      Case{"InterpolatedBetweenThresholds", {2, 3}, {1, 4, 5}, 2.0 / 3.0, 4},
                      // Ties across the lists count as accepted: at 2 FRR 0, FAR 3/4; at 3 FRR 2/3,
                      // FAR 0; the crossing is 9/17 of the way, at 6/17.
                      Case{"TiedScores", {2, 2, 3}, {1, 2, 2, 2}, 6.0 / 17.0, 3},
                      // Trials the verifier never saw (-inf) are rejected at every finite threshold.
                      Case{"MissedTrialsAtMinusInfinity", {-kInf, 5, 6}, {-kInf, -kInf, 1}, 1.0 / 3.0, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(EqualErrorRate, NoRateWithoutBothListsOrWithANan) {
    EXPECT_FALSE(ComputeEqualErrorRate({}, {1.0}).has_value());
    EXPECT_FALSE(ComputeEqualErrorRate({1.0}, {}).has_value());
    EXPECT_FALSE(ComputeEqualErrorRate({1.0, std::nan("")}, {0.0}).has_value());
    EXPECT_FALSE(ComputeEqualErrorRate({1.0}, {std::nan("")}).has_value());
}

TEST(EqualErrorRate, RatesAtAThresholdCountTiesAsAccepted) {
    const auto rates = RatesAtThreshold({1, 2, 3, 4}, {0, 2, 5}, 2);
    EXPECT_DOUBLE_EQ(rates.false_reject, 0.25);     // only 1 is below 2
    EXPECT_DOUBLE_EQ(rates.false_accept, 2.0 / 3);  // 2 and 5 reach 2
}

}  // namespace
