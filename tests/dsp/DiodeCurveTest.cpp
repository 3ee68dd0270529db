#include "DspTestUtil.h"
#include "Wdf.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using orvel::wdf::DiodeClipper;
using orvel::wdf::DiodeCurve;

long double omegaExact (long double x)
{
    long double w = x < 1.0L ? std::exp (x) : x - std::log (x);
    for (int i = 0; i < 60; ++i)
        w -= w * (w + std::log (w) - x) / (1.0L + w);
    return w;
}

DiodeCurve fitted (const DiodeClipper& clip)
{
    DiodeCurve curve;
    curve.fit (clip.diodePair());
    return curve;
}

// GRIT's rates from 16 x 22.05 kHz to 16 x 192 kHz: each moves the knee along the table.
const double kRates[] = { 16 * 22050.0, 16 * 44100.0, 16 * 48000.0, 16 * 96000.0, 16 * 192000.0 };

// Every segment, both sides of each boundary (half-integer u) and the knee around u = 10.
TEST (DiodeCurve, DropMatchesTheExactSolveAcrossTheTable)
{
    for (double rate : kRates)
    {
        DiodeClipper clip;
        clip.prepare (rate);
        const auto& d = clip.diodePair();
        const DiodeCurve curve = fitted (clip);
        const long double logRIsOverVt = std::log ((long double) d.R * d.Is / d.Vt);
        const double end = (DiodeCurve::kSegments - 0.5) * d.Vt;
        double worst = 0.0, at = 0.0;
        for (double a = -end * 0.999999; a < end; a += 0.00031)
        {
            const long double u = std::abs ((long double) a) / d.Vt;
            const long double exact = std::copysign (2.0L * d.Vt * (omegaExact (logRIsOverVt + u) - omegaExact (logRIsOverVt - u)), (long double) a);
            double g = NAN;
            ASSERT_TRUE (curve.drop (a, g)) << a;
            const double err = (double) std::abs (g - exact);
            if (err > worst)
                worst = err, at = a;
        }
        // 1e-10 V is 200 dB below the clipper's output.
        EXPECT_LT (worst, 1e-10) << "at a = " << at << ", rate " << rate;
    }
}

TEST (DiodeCurve, PastTheTableOrNaNFallsBackToTheExactSolve)
{
    DiodeClipper clip;
    clip.prepare (16 * 48000.0);
    const DiodeCurve curve = fitted (clip);
    const double end = (DiodeCurve::kSegments - 0.5) * clip.diodePair().Vt;
    double g = 0.0;
    for (double a : { end * 1.000001, -end * 1.000001, 2.0 * end, 1e300, -(double) INFINITY, (double) NAN })
        EXPECT_FALSE (curve.drop (a, g)) << a;
    EXPECT_TRUE (curve.drop (end * 0.999999, g));
}

// The circuit run on the curve against the circuit on the exact solve: a loud low note that
// crosses the knee every cycle and, at its peaks, leaves the table for the fallback.
TEST (DiodeCurve, ClipperOnTheCurveTracksTheExactClipper)
{
    for (double rate : kRates)
    {
        DiodeClipper exact, table;
        exact.prepare (rate);
        table.prepare (rate);
        const DiodeCurve curve = fitted (table);
        const int n = (int) (rate / 20.0);
        const auto x = orvel::test::sine (55.0, rate, n, 300.0);
        double worst = 0.0, peakA = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double in = (double) x[(size_t) i] * (i < n / 2 ? 0.01 + (double) i / n : 1.0);
            const double want = exact.process (in);
            worst = std::max (worst, std::abs (table.process (in, curve) - want));
            peakA = std::max (peakA, std::abs (table.diodePair().a));
        }
        EXPECT_LT (worst, 1e-9) << "rate " << rate;
        EXPECT_GT (peakA, (DiodeCurve::kSegments - 0.5) * table.diodePair().Vt) << "the fallback was not reached";
    }
}
} // namespace
