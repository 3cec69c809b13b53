#include "stats/regression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using zova::linearRegression;
using zova::RegressionResult;

constexpr double kTol = 1e-6;

struct Case {
    std::vector<double> values;
    RegressionResult expected;
};

void expectResult(const RegressionResult& got, const RegressionResult& want) {
    EXPECT_NEAR(got.intercept, want.intercept, kTol);
    EXPECT_NEAR(got.slope, want.slope, kTol);
    EXPECT_NEAR(got.forecast, want.forecast, kTol);
    EXPECT_NEAR(got.mean, want.mean, kTol);
    EXPECT_NEAR(got.standardDeviation, want.standardDeviation, kTol);
    EXPECT_EQ(got.deviationFlag, want.deviationFlag);
    EXPECT_NEAR(got.coefficientOfVariation, want.coefficientOfVariation, kTol);
    EXPECT_NEAR(got.rSquaredPercent, want.rSquaredPercent, kTol);
    EXPECT_NEAR(got.range, want.range, kTol);
}

RegressionResult expected(double intercept, double slope, double forecast, double mean, double sd,
                           bool flag, double cv, double r2, double range) {
    RegressionResult r;
    r.intercept = intercept;
    r.slope = slope;
    r.forecast = forecast;
    r.mean = mean;
    r.standardDeviation = sd;
    r.deviationFlag = flag;
    r.coefficientOfVariation = cv;
    r.rSquaredPercent = r2;
    r.range = range;
    return r;
}

// Four-element series with the count defaulted, covering every row of the
// guard table: no positive value, one, an exact fit, a spread fit, a negative
// first element and all values equal.
const Case kCases[] = {
    {{0, 0, 0, 0}, expected(0, 0, 0, 0, 0, false, 0, 0, 0)},
    {{0, 0, 7, 0}, expected(0, 0, 0, 7, 0, false, 0, 0, 7)},
    {{7, 0, 0, 0}, expected(0, 0, 0, 7, 0, false, 0, 0, 0)},
    {{0, 0, 10, 20}, expected(0, 10, 30, 15, 7.071068, true, 47.140452, 100, 20)},
    {{20, 10, 0, 0}, expected(30, -10, 0, 15, 7.071068, true, 47.140452, 100, 10)},
    {{4, 0, 0, 8}, expected(0, 4, 12, 6, 2.828427, true, 47.140452, 100, 4)},
    {{0, 5, 3, 8}, expected(2.333333, 1.5, 8.333333, 5.333333, 2.516611, true, 47.186465, 35.526316, 8)},
    {{-3, 2, 4, 6}, expected(0, 2, 8, 4, 2, true, 50, 100, 9)},
    {{5, 5, 5, 5}, expected(5, 0, 0, 5, 0, true, 0, 0, 0)},
    {{10, 20, 30, 40}, expected(0, 10, 50, 25, 12.909944, true, 51.639778, 100, 30)},
};

TEST(Regression, FourElementSeriesTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        expectResult(linearRegression(c.values), c.expected);
    }
}

TEST(Regression, ExchangedArgumentsTakeTheNumberAsCount) {
    const std::vector<double> values = {0, 5, 3, 8};
    for (double count : {0.0, 2.0, 3.0, 4.0}) {
        SCOPED_TRACE(count);
        const RegressionResult direct = linearRegression(values, count);
        const RegressionResult exchanged = linearRegression(count, values);
        expectResult(exchanged, direct);
    }
    // The exchanged call with count 2 sees only {0, 5}: one positive value.
    expectResult(linearRegression(2.0, values), expected(0, 0, 0, 5, 0, false, 0, 0, 5));
}

TEST(Regression, CountShorterThanSeriesExaminesOnlyLeadingPositions) {
    // {10, 20, 30} of {10, 20, 30, 1000}: the 1000 must not count anywhere.
    const std::vector<double> values = {10, 20, 30, 1000};
    expectResult(linearRegression(values, 3.0), expected(0, 10, 40, 20, 10, true, 50, 100, 20));
    // A fractional count examines the positions up to it.
    expectResult(linearRegression(values, 3.9), linearRegression(values, 3.0));
}

TEST(Regression, CountZeroStillReadsTheFirstElementForTheRange) {
    // Nothing examined: only the range is computed, 0 - first element.
    expectResult(linearRegression(std::vector<double>{5, 6}, 0.0), expected(0, 0, 0, 0, 0, false, 0, 0, -5));
    expectResult(linearRegression(std::vector<double>{-2, 6}, -1.0), expected(0, 0, 0, 0, 0, false, 0, 0, 2));
}

TEST(Regression, CountBeyondSeriesIsClampedAndEmptySeriesGivesZeros) {
    const std::vector<double> values = {10, 20, 30, 40};
    expectResult(linearRegression(values, 1e9), linearRegression(values));
    // A count that is not a number means the whole series, like an absent one.
    expectResult(linearRegression(std::nan(""), values), linearRegression(values));
    expectResult(linearRegression(std::span<const double>{}), RegressionResult{});
    expectResult(linearRegression(std::span<const double>{}, 3.0), RegressionResult{});
}

TEST(Regression, RangeFollowsTheRunningMinimumAndMaximum) {
    // A falling series: 4 is not below the minimum it starts as and becomes
    // the maximum; 3 and 2 lower the minimum. Range 4 - 2.
    expectResult(linearRegression(std::vector<double>{4, 3, 2}),
                 expected(5, -1, 1, 3, 1, true, 100.0 / 3, 100, 2));
    // A zero first element keeps the minimum at 0 for good.
    EXPECT_DOUBLE_EQ(linearRegression(std::vector<double>{0, 3, 2}).range, 3);
    // Values past the count do not move the extremes.
    EXPECT_DOUBLE_EQ(linearRegression(std::vector<double>{2, 3, 0.5, 9}, 2.0).range, 1);
}

TEST(Regression, RoundingThatMakesPNegativeGivesZeroPercentButAForecast) {
    // Three equal non-integer values: the sum of squared deviations of y
    // rounds below 0, so P < 0. The percentage is 0 and the forecast is
    // intercept + slope * 4, with intercept and slope from rounding noise.
    const RegressionResult r = linearRegression(std::vector<double>{0.1, 0.1, 0.1});
    EXPECT_EQ(r.rSquaredPercent, 0);
    EXPECT_EQ(r.slope, 0);
    EXPECT_EQ(r.intercept, 0.10000000000000009);
    EXPECT_EQ(r.forecast, 0.10000000000000009);
    EXPECT_TRUE(r.deviationFlag);
}

TEST(Regression, EqualNonIntegerValuesGiveTheSameRoundingNoiseEverywhere) {
    // Evaluated in source order without fused multiply-adds, four times 2.7
    // leaves a tiny positive slope (trend "+"), and 2.8 a tiny negative one;
    // P is exactly 0, so no forecast.
    const RegressionResult up = linearRegression(std::vector<double>{2.7, 2.7, 2.7, 2.7});
    EXPECT_EQ(up.slope, 7.105427357601002e-16);
    EXPECT_EQ(up.intercept, 2.699999999999997);
    EXPECT_EQ(up.forecast, 0);
    EXPECT_EQ(up.rSquaredPercent, 0);
    const RegressionResult down = linearRegression(std::vector<double>{2.8, 2.8, 2.8, 2.8});
    EXPECT_EQ(down.slope, -7.105427357601002e-16);
}

}  // namespace
