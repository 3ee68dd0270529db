/*
 * Checks wrightOmega against a slow bisection, and DiodeClipper against its circuit: the settled
 * DC curve, odd symmetry and the low-pass it becomes for tiny signals. The clipper keeps state
 * between samples, so static readings go through settle and tone readings drop the first half of
 * the run.
 */
#include "MeasureUtil2.h"
#include "Wdf.h"

#include <gtest/gtest.h>

namespace
{
using orvel::wdf::DiodeClipper;
using orvel::wdf::wrightOmega;

// Finds w in w + ln w = x. The left side rises with w, so one root lies between lo and hi for the
// values of x tested here.
double omegaByBisection (double x)
{
    double lo = 1e-300, hi = std::max (1.0, x + 1.0);
    for (int i = 0; i < 400; ++i)
    {
        // For very negative x the root is close to exp (x), about 8.8e-27 at -60. The geometric
        // mean halves the range of exponents instead of the range of values.
        const double m = x < -30.0 ? std::sqrt (lo * hi) : 0.5 * (lo + hi);
        (m + std::log (m) < x ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

TEST (WdfOmega, SolvesItsDefiningEquationAcrossTheClipperRange)
{
    for (double x : { -60.0, -20.0, -9.0, -8.0, -7.9, -3.0, -1.0, 0.0, 0.5, 1.0, 3.0, 10.0, 29.9, 30.1, 100.0, 700.0 })
    {
        // 2e-6 relative moves the clipper's voltage by Vt * w * 2e-6: microvolts at most.
        const double ref = omegaByBisection (x);
        EXPECT_NEAR (wrightOmega (x), ref, 2e-6 * ref) << "x = " << x;
    }
}

double settle (DiodeClipper& clip, double x)
{
    double v = 0.0;
    for (int i = 0; i < 4000; ++i)
        v = clip.process (x);
    return v;
}

struct DcPoint
{
    double in, out;
};

TEST (WdfDiodeClipper, StaticCurveMatchesTheCircuitEquation)
{
    // Reference points of (x - v) / 4700 = 2 Is sinh(v / Vt), and beyond them the exact solve.
    const DcPoint points[] = { { 0.1, 0.09945 }, { 0.3, 0.22595 }, { 1.0, 0.28458 }, { 3.0, 0.31873 },
                               { 10.0, 0.35183 }, { 0.02, NAN }, { 0.5, NAN }, { 250.0, NAN } };
    for (double rate : { 16 * 44100.0, 16 * 48000.0 })
    {
        DiodeClipper clip;
        clip.prepare (rate);
        for (const auto& p : points)
        {
            const double expected = std::isnan (p.out) ? orvel::test2::diodeClipperDc (p.in) : p.out;
            EXPECT_NEAR (settle (clip, p.in), expected, 1e-3) << "in " << p.in << " at " << rate;
            EXPECT_NEAR (settle (clip, p.in), orvel::test2::diodeClipperDc (p.in), 1e-4) << "in " << p.in;
            EXPECT_NEAR (settle (clip, -p.in), -expected, 1e-3) << "in " << -p.in;
        }
    }
}

TEST (WdfDiodeClipper, SymmetricForBothPolarities)
{
    DiodeClipper pos, neg;
    pos.prepare (768000.0);
    neg.prepare (768000.0);
    const auto x = orvel::test::sine (3000.0, 768000.0, 4000, 4.0);
    for (float s : x)
        ASSERT_DOUBLE_EQ (pos.process (s), -neg.process (-s));
}

TEST (WdfDiodeClipper, SmallSignalIsTheRcLowPass)
{
    const double fc = 1.0 / (2.0 * orvel::test::kPi * 4700.0 * 2.2e-9); // about 15.4 kHz
    for (double rate : { 16 * 44100.0, 16 * 48000.0 })
        for (double f : { 1000.0, 5000.0, fc, 20000.0 })
        {
            DiodeClipper clip;
            clip.prepare (rate);
            const int n = (int) rate / 10;
            const auto x = orvel::test::sine (f, rate, n, 1.0e-4);
            std::vector<float> y ((size_t) n);
            for (int i = 0; i < n; ++i)
                y[(size_t) i] = (float) clip.process (x[(size_t) i]);
            const int from = n / 2;
            const double gainDb = orvel::test::toDb (orvel::test::toneAmplitude (y.data() + from, n - from, f, rate) / 1.0e-4);
            // One-pole magnitude in dB: at f = fc it is -10 log10 (2), about -3.01 dB.
            const double expectedDb = -10.0 * std::log10 (1.0 + (f / fc) * (f / fc));
            EXPECT_NEAR (gainDb, expectedDb, 0.03) << f << " Hz at " << rate;
        }
}
} // namespace
