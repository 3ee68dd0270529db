#include "SimdMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
using orvel::simd::V2;

double lane0 (V2 v) { return _mm_cvtsd_f64 (v); }
double lane1 (V2 v) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

struct Sweep
{
    const char* name;
    V2 (*approx) (V2);
    std::function<long double (long double)> reference;
    double from, to, step;
    enum Measure { absolute, relative, perMagnitude } measure; // perMagnitude: absolute / max(1, |x|)
    double maxError;
};

// Each function against a long double reference over dense sweeps of the ranges the shapers
// feed it; the second lane carries a different value, which must not matter.
TEST (SimdMath, MatchesLongDoubleReferences)
{
    using namespace orvel::simd;
    const auto logCoshRef = [] (long double v) {
        const long double m = std::abs (v);
        return m + std::log1p (std::exp (-2.0L * m)) - std::log (2.0L);
    };
    const Sweep sweeps[] = {
        { "exp small", exp2Lanes, [] (long double x) { return std::exp (x); }, -30.0, 30.0, 0.000913, Sweep::relative, 4.5e-16 },
        { "exp wide", exp2Lanes, [] (long double x) { return std::exp (x); }, -707.0, 709.0, 0.0731, Sweep::relative, 4.5e-16 },
        { "log1p unit", log1pUnit2Lanes, [] (long double e) { return std::log1p (e); }, 0.0, 1.0, 0.0000137, Sweep::absolute, 2.3e-16 },
        { "log1p tiny", log1pUnit2Lanes, [] (long double e) { return std::log1p (e); }, 1e-20, 1e-6, 1.37e-9, Sweep::relative, 2.3e-16 },
        { "logCosh", logCosh2Lanes, logCoshRef, -40.0, 40.0, 0.000731, Sweep::perMagnitude, 1e-15 },
        { "tanh", tanh2Lanes, [] (long double v) { return std::tanh (v); }, -40.0, 40.0, 0.000731, Sweep::absolute, 5e-16 },
    };
    for (const auto& s : sweeps)
    {
        double worst = 0.0, at = s.from;
        for (double x = s.from; x <= s.to; x += s.step)
        {
            const V2 y = s.approx (_mm_set_pd (0.5 * (s.from + s.to), x));
            const long double ref = s.reference (x);
            double err = (double) std::abs (lane0 (y) - ref);
            if (s.measure == Sweep::relative)
                err /= (double) std::abs (ref);
            else if (s.measure == Sweep::perMagnitude)
                err /= std::max (1.0, std::abs (x));
            if (err > worst)
                worst = err, at = x;
            const V2 swapped = s.approx (_mm_set_pd (x, s.to));
            ASSERT_EQ (lane1 (swapped), lane0 (y)) << s.name << " at " << x;
        }
        EXPECT_LT (worst, s.maxError) << s.name << ", worst at " << at;
    }
}

TEST (SimdMath, EdgeValues)
{
    using namespace orvel::simd;
    struct Case { double x, expected; } expCases[] = { { 0.0, 1.0 }, { -708.5, 0.0 }, { -1e308, 0.0 }, { 1.0, std::exp (1.0) } };
    for (const auto& c : expCases)
        EXPECT_NEAR (lane0 (exp2Lanes (_mm_set1_pd (c.x))), c.expected, 1e-15 * c.expected) << c.x;
    EXPECT_TRUE (std::isfinite (lane0 (exp2Lanes (_mm_set1_pd (1e6)))));
    EXPECT_EQ (lane0 (log1pUnit2Lanes (_mm_set1_pd (0.0))), 0.0);
    EXPECT_EQ (lane0 (tanh2Lanes (_mm_set1_pd (-3.0))), -lane0 (tanh2Lanes (_mm_set1_pd (3.0))));
    EXPECT_EQ (lane0 (logCosh2Lanes (_mm_set1_pd (-1e300))), 1e300);
}
} // namespace
