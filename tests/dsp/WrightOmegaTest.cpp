#include "Wdf.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Newton on w + ln w = x in long double, from a start that is already close.
long double omegaReference (double x)
{
    long double w = x < 1.0 ? std::exp ((long double) x) : (long double) x - std::log ((long double) x);
    for (int i = 0; i < 60; ++i)
        w -= w * (w + std::log (w) - (long double) x) / (1.0L + w);
    return w;
}

struct Span
{
    double from, to, step, maxRelative;
};

// Dense sweeps over every regime of the omega evaluation, including both sides of each
// table segment boundary (even integers) and of the table's ends.
TEST (WrightOmegaApprox, RelativeErrorAcrossItsRegimes)
{
    const Span spans[] = { { -60.0, -8.0, 0.0137, 2e-10 },  // exponential series
                           { -8.0, 64.0, 0.00137, 2e-8 },   // table
                           { 64.0, 800.0, 0.137, 1e-8 } };  // closed form and Halley step
    for (const auto& s : spans)
    {
        double worst = 0.0, at = s.from;
        for (double x = s.from; x < s.to; x += s.step)
        {
            const long double ref = omegaReference (x);
            const double rel = (double) std::abs ((orvel::wdf::wrightOmega (x) - ref) / ref);
            if (rel > worst)
                worst = rel, at = x;
        }
        EXPECT_LT (worst, s.maxRelative) << "worst at x = " << at;
    }
}

TEST (WrightOmegaApprox, ContinuousAtSegmentBoundaries)
{
    for (double x = -8.0; x <= 64.0; x += 2.0)
    {
        const double below = orvel::wdf::wrightOmega (std::nextafter (x, -1e9));
        const double above = orvel::wdf::wrightOmega (x);
        EXPECT_NEAR (below, above, 3e-8 * above) << x;
    }
}
} // namespace
