#include "stats/regression.h"

#include <cmath>
#include <cstddef>

namespace zova {

namespace {

// How many leading elements are examined: positions i = 1, 2, ... while
// i <= count, never more than the series holds (a fractional count examines
// its whole part, a count below 1 nothing). An absent count, or one that is
// not a number, means the whole series.
std::size_t examinedLength(std::span<const double> values, std::optional<double> count) {
    if (!count || std::isnan(*count)) return values.size();
    const double c = *count;
    if (c < 1) return 0;
    if (c >= double(values.size())) return values.size();
    return std::size_t(c);  // truncates toward zero: the last whole position <= count
}

// A quotient whose divisor is 0 counts as 0.
double quotientOrZero(double dividend, double divisor) {
    return divisor == 0 ? 0 : dividend / divisor;
}

}  // namespace

RegressionResult linearRegression(std::span<const double> values, std::optional<double> count) {
    RegressionResult r;  // every result starts at 0 / false
    if (values.empty()) return r;

    const std::size_t length = examinedLength(values, count);

    double n = 0, sumX = 0, sumY = 0, sumX2 = 0, sumY2 = 0, sumXY = 0;
    // The minimum starts at the first element whatever its sign (it is read
    // even when nothing is examined); the maximum starts at 0.
    double minimum = values[0];
    double maximum = 0;

    for (std::size_t i = 0; i < length; ++i) {
        const double y = values[i];
        if (!(y > 0)) continue;
        n += 1;
        const double x = n;
        sumX += x;
        sumY += y;
        sumX2 += x * x;
        sumY2 += y * y;
        sumXY += x * y;
        // One comparison or the other, never both for the same value.
        if (y < minimum)
            minimum = y;
        else if (y > maximum)
            maximum = y;
    }

    r.range = maximum - minimum;

    const double d = n * sumX2 - sumX * sumX;
    if (d != 0) {
        r.intercept = (sumY * sumX2 - sumX * sumXY) / d;
        r.slope = (n * sumXY - sumX * sumY) / d;
    }

    if (n > 0) {
        const double p = (sumX2 - sumX * sumX / n) * (sumY2 - sumY * sumY / n);
        if (p != 0) {
            // Rounding can make P slightly negative: its root then counts as
            // 0, the quotient by it as 0, and the percentage is 0.
            const double root = p > 0 ? std::sqrt(p) : 0.0;
            const double q = quotientOrZero(sumXY - sumX * sumY / n, root);
            r.rSquaredPercent = q * q * 100;
            r.forecast = r.intercept + r.slope * (n + 1);
        }

        r.mean = sumY / n;

        if (n > 1) {
            double squares = 0;
            for (std::size_t i = 0; i < length; ++i) {
                const double y = values[i];
                if (y > 0) squares += (y - r.mean) * (y - r.mean);
            }
            r.standardDeviation = std::sqrt(squares / (n - 1));
            r.deviationFlag = true;
            if (r.mean > 0) r.coefficientOfVariation = 100 * r.standardDeviation / r.mean;
        }
    }
    return r;
}

RegressionResult linearRegression(double count, std::span<const double> values) {
    return linearRegression(values, std::optional<double>(count));
}

}  // namespace zova
