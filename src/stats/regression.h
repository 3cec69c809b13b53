// Least-squares linear regression over the positive values of a short series,
// with the summary statistics the movement job and its callers read.
#pragma once

#include <optional>
#include <span>

namespace zova {

// Every result of one regression. A result whose guard is not met stays 0
// (false for the flag).
struct RegressionResult {
    double intercept = 0;               // a of y = a + b*x
    double slope = 0;                   // b of y = a + b*x
    double forecast = 0;                // a + b*(n + 1); also the routine's answer
    double mean = 0;                    // mean of the positive values
    double standardDeviation = 0;       // sample deviation (divisor n - 1)
    double coefficientOfVariation = 0;  // 100 * deviation / mean
    double rSquaredPercent = 0;         // coefficient of determination * 100
    bool deviationFlag = false;         // true exactly when the deviation was computed
    double range = 0;                   // running maximum - running minimum
};

// Fits a line through the positive values among the first `count` elements of
// `values` (all of them when the count is absent or not a number). Zero and negative values
// are skipped: they add to no sum and do not advance x, which is the rank of
// a positive value among the positive values met so far.
//
// A count larger than the series is clamped to the series' length, and an
// empty series answers every result 0, so the routine never reads outside
// the series.
RegressionResult linearRegression(std::span<const double> values,
                                        std::optional<double> count = std::nullopt);

// The call with its first and fifth arguments exchanged: a number first is the
// count, and the series comes where the count would stand.
RegressionResult linearRegression(double count, std::span<const double> values);

}  // namespace zova
