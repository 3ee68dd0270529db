/*
 * Checks the fast decibel conversions against double-precision log10 and pow, and the two-channel
 * processing paths against one-channel runs. The conversion tests sweep finely spaced inputs,
 * tracking the worst error per span and requiring results that never fall as the input rises. The
 * stereo tests feed the same samples in blocks of 64 to a stereo object and to mono ones, then
 * require exactly equal output.
 */
#include "Crossover.h"
#include "DspTestUtil.h"
#include "FastMath.h"
#include "FetComp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace orvel;

namespace
{
struct Span
{
    double from, to, step; // log10 of the input for levels, dB for gains
    double maxError;        // dB absolute for levels, relative for gains
};

// Dense sweeps, checking the error and that the curve never steps backwards (a seam at an
// octave boundary would show as a reversal).
TEST (FastDb, PowerToDbAcrossTheRange)
{
    // The exponents run from 1.26e-38, just above the smallest normal float, to 3.16e38, just
    // under the largest.
    const Span spans[] = { { -37.9, -18.0, 3e-5, 5e-5 },  // far below any detector floor
                           { -18.0, -9.0, 2e-6, 2e-5 },   // deep detector floors
                           { -9.0, 4.0, 1e-6, 1e-5 },     // levels near any threshold
                           { 4.0, 38.5, 3e-5, 5e-5 } };   // output magnitude limits the rounding
    for (const auto& s : spans)
    {
        double worst = 0.0;
        // Lower than any level in the sweep, so the first comparison passes.
        float previous = -1e30f;
        for (double e = s.from; e < s.to; e += s.step)
        {
            const float x = (float) std::pow (10.0, e);
            const float db = fastmath::powerToDb (x);
            // The reference takes the logarithm of the rounded float x, not of 10^e, so rounding
            // the input does not count as conversion error.
            worst = std::max (worst, std::abs (db - 10.0 * std::log10 ((double) x)));
            // Equal neighbours are allowed, since close inputs can round to the same result.
            ASSERT_GE (db, previous) << x;
            previous = db;
        }
        EXPECT_LE (worst, s.maxError) << s.from << ".." << s.to;
    }
    EXPECT_EQ (fastmath::powerToDb (1.0f), 0.0f);
    EXPECT_NEAR (fastmath::amplitudeToDb (0.5f), -6.0206, 1e-5);
}

TEST (FastDb, DbToGainAcrossTheRange)
{
    const Span spans[] = { { -250.0, -100.0, 1e-4, 2e-6 }, { -100.0, 100.0, 1e-5, 1e-6 } };
    for (const auto& s : spans)
    {
        double worst = 0.0;
        float previous = 0.0f;
        for (double d = s.from; d < s.to; d += s.step)
        {
            const float db = (float) d;
            const float g = fastmath::dbToGain (db);
            // The error is relative because the gains span from about 3e-13 to 1e5, where one
            // absolute limit could not fit both ends.
            worst = std::max (worst, std::abs (g / std::pow (10.0, db / 20.0) - 1.0));
            ASSERT_GE (g, previous) << db;
            previous = g;
        }
        EXPECT_LE (worst, s.maxError) << s.from << ".." << s.to;
    }
    // No reduction must leave a signal bit-exact.
    EXPECT_EQ (fastmath::dbToGain (0.0f), 1.0f);
    EXPECT_EQ (fastmath::dbToGain (-0.0f), 1.0f);
    // -2000 dB is a gain of 1e-100, far below what a float can hold, so the result only has to be
    // tiny and not negative.
    EXPECT_GE (fastmath::dbToGain (-2000.0f), 0.0f);
    EXPECT_LT (fastmath::dbToGain (-2000.0f), 1e-37f);
}

// The stereo paths step both channels' filters side by side; each lane must match the
// one-channel path bit for bit.
TEST (StereoLanes, CrossoverMatchesOneChannelPerSide)
{
    const int n = 4096;
    // The sides differ in frequency, level and phase, so swapped or mixed lanes cannot pass
    // unnoticed.
    auto l = test::sine (70.0, 96000.0, n, 0.7);
    auto r = test::sine (450.0, 96000.0, n, 0.4, 1.0);
    Crossover both, left, right;
    both.setFrequency (120.0);
    left.setFrequency (120.0);
    right.setFrequency (120.0);
    both.prepare (96000.0, 2);
    left.prepare (96000.0, 1);
    right.prepare (96000.0, 1);

    std::vector<float> lo[2] = { l, r }, hi[2] = { l, r }, loM[2] = { l, r }, hiM[2] = { l, r };
    // 4096 is 64 whole blocks, and the filters carry their state from one to the next.
    for (int pos = 0; pos < n; pos += 64)
    {
        const float* in[2] = { l.data() + pos, r.data() + pos };
        float* los[2] = { lo[0].data() + pos, lo[1].data() + pos };
        float* his[2] = { hi[0].data() + pos, hi[1].data() + pos };
        both.process (in, los, his, 2, 64);
        for (int c = 0; c < 2; ++c)
        {
            const float* inM[1] = { in[c] };
            float* loOne[1] = { loM[c].data() + pos };
            float* hiOne[1] = { hiM[c].data() + pos };
            (c == 0 ? left : right).process (inM, loOne, hiOne, 1, 64);
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        // Compares whole vectors without a tolerance, which would hide a lane that rounds
        // differently.
        EXPECT_EQ (lo[c], loM[c]) << c;
        EXPECT_EQ (hi[c], hiM[c]) << c;
    }
}

TEST (StereoLanes, FetCompWithEqualChannelsMatchesMono)
{
    const int n = 24000;
    // The fixed seed repeats the same noise on each run.
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.5f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = noise (rng);

    for (float crushIn : { 5.0f, 9.0f })
    {
        FetComp mono, stereo;
        for (auto* f : { &mono, &stereo })
        {
            f->prepare (96000.0);
            f->setInput (crushIn);
            f->setOutput (5.0f);
            f->reset();
        }
        // Processing is in place, so each setting starts from fresh copies and x stays intact for
        // the next.
        auto m = x, l = x, r = x;
        float deepest = 0.0f;
        for (int pos = 0; pos < n; pos += 64)
        {
            float* one[1] = { m.data() + pos };
            float* two[2] = { l.data() + pos, r.data() + pos };
            mono.process (one, 1, 64);
            stereo.process (two, 2, 64);
            // Checked after each block, so a failure names the first block where the two part.
            ASSERT_EQ (mono.lastGrDb, stereo.lastGrDb) << pos;
            // Reduction is reported as a negative number of dB, so the minimum is the deepest.
            deepest = std::min (deepest, stereo.lastGrDb);
        }
        if (crushIn > 5.0f)
            EXPECT_LT (deepest, -3.0f) << "the gain computer must engage for this case to mean anything";
        EXPECT_EQ (l, m) << crushIn;
        EXPECT_EQ (r, m) << crushIn;
    }
}
} // namespace
