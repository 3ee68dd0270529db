#include "HarmonicBass.h"
#include "MeasureUtil1.h"
#include "MeasureUtil2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <ostream>

namespace
{
using namespace orvel::test;
constexpr double kRate = 96000.0; // chain rate at a 48 kHz host

struct Ompf
{
    orvel::HarmonicBass hb;

    Ompf (int focus, float intensity)
    {
        hb.prepare (kRate);
        hb.setFocus (focus);
        hb.setIntensity (intensity);
        hb.reset();
    }

    // Processes in 64-sample calls, as the chain does.
    void run (std::vector<float>& left, std::vector<float>* right = nullptr)
    {
        const int n = (int) left.size();
        for (int pos = 0; pos < n; pos += 64)
        {
            float* ch[2] = { left.data() + pos, right != nullptr ? right->data() + pos : nullptr };
            hb.process (ch, right != nullptr ? 2 : 1, std::min (64, n - pos));
        }
    }
};

// Analog Butterworth second-order magnitudes; at 96 kHz the warping near 45..630 Hz is negligible.
double hpMag (double f, double fc) { return 1.0 / std::sqrt (1.0 + std::pow (fc / f, 4.0)); }
double lpMag (double f, double fc) { return 1.0 / std::sqrt (1.0 + std::pow (f / fc, 4.0)); }

// Amplitude of harmonic h of tanh(0.8 T2(cos t) + 0.5 T3(cos t)): the ideal shaper on a unit sine.
double idealShaperHarmonic (int h)
{
    const int n = 4096;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * kPi * i / n;
        const double s = std::tanh (0.8 * std::cos (2 * t) + 0.5 * std::cos (3 * t));
        re += s * std::cos (h * t);
        im += s * std::sin (h * t);
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

struct LevelCase
{
    int focus;
    double centre;
    double toneHz;
    double levelDb;
    float intensity;
};

class HarmonicLevels : public ::testing::TestWithParam<LevelCase>
{
};

// The added 2nd and 3rd harmonics follow the isolated band's level through the ideal shaper,
// the output band-pass and the 1.15 make-up, scaled by the intensity.
TEST_P (HarmonicLevels, MatchTheShapedBandLevel)
{
    const auto p = GetParam();
    const double amp = std::pow (10.0, p.levelDb / 20.0);
    Ompf ompf (p.focus, p.intensity);
    auto x = sine (p.toneHz, kRate, (int) kRate, amp);
    ompf.run (x);

    const int from = (int) (0.6 * kRate), n = (int) (0.4 * kRate); // whole cycles of 45 and 90 Hz
    const double F = p.centre, f = p.toneHz;
    const double band = amp * hpMag (f, 0.62 * F) * lpMag (f, 1.55 * F);
    for (int h : { 2, 3 })
    {
        const double expected = 1.15 * p.intensity * band * idealShaperHarmonic (h)
                                * hpMag (h * f, 1.4 * F) * lpMag (h * f, 7.0 * F);
        const double measured = toneAmplitude (x.data() + from, n, h * f, kRate);
        // The envelope rides a little below the band's peaks, which costs the real shaper
        // 0.6 to 0.9 dB against the ideal one; a missing make-up or swapped weights cost more.
        EXPECT_NEAR (toDb (measured / expected), -0.75, 0.5)
            << "harmonic " << h << ": " << measured << " vs " << expected;
    }
    // The dry tone itself passes unchanged apart from what the generator adds at its frequency.
    EXPECT_NEAR (toneAmplitude (x.data() + from, n, f, kRate) / amp, 1.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (FocusLevelIntensity, HarmonicLevels,
                          ::testing::Values (LevelCase { 0, 45.0, 45.0, -6.0, 1.0f },
                                             LevelCase { 0, 45.0, 45.0, -20.0, 1.0f },
                                             LevelCase { 0, 45.0, 45.0, -40.0, 1.0f },
                                             LevelCase { 0, 45.0, 45.0, -6.0, 0.5f },
                                             LevelCase { 1, 90.0, 90.0, -6.0, 1.0f },
                                             LevelCase { 1, 90.0, 90.0, -40.0, 1.0f },
                                             LevelCase { 1, 90.0, 90.0, -12.0, 0.3f }));

// Relative level of the added 2nd harmonic for a 45 Hz tone at one input level.
double secondHarmonicRelative (double levelDb, bool* untouched = nullptr)
{
    const double amp = std::pow (10.0, levelDb / 20.0);
    Ompf ompf (0, 1.0f);
    const auto dry = sine (45.0, kRate, (int) kRate, amp);
    auto x = dry;
    ompf.run (x);
    if (untouched != nullptr)
        *untouched = std::memcmp (x.data(), dry.data(), x.size() * sizeof (float)) == 0;
    const int from = (int) (0.6 * kRate), n = (int) (0.4 * kRate);
    return toneAmplitude (x.data() + from, n, 90.0, kRate) / amp;
}

// The band's envelope sits about 2 dB under the input tone, so the gate's -54..-50 dB span
// of envelope is roughly -52..-48 dBFS of input.
TEST (HarmonicBassGate, ClosedOnQuietNotesAndFullyOpenAboveItsRange)
{
    const double reference = secondHarmonicRelative (-6.0);
    ASSERT_GT (reference, 0.1);

    for (double quiet : { -90.0, -70.0, -58.0 })
    {
        bool untouched = false;
        secondHarmonicRelative (quiet, &untouched);
        EXPECT_TRUE (untouched) << quiet << " dBFS";
    }
    for (double loud : { -46.0, -40.0, -20.0, 0.0 })
        EXPECT_NEAR (toDb (secondHarmonicRelative (loud) / reference), 0.0, 0.1) << loud << " dBFS";

    const double between = secondHarmonicRelative (-50.0);
    EXPECT_GT (between, 0.05 * reference);
    EXPECT_LT (between, 0.95 * reference);
}

TEST (HarmonicBassIdle, ZeroIntensityLeavesTheBandBitExact)
{
    const auto dry = sine (45.0, kRate, 9600, 0.7);

    // Straight from reset at 0.
    {
        Ompf ompf (0, 0.0f);
        auto x = dry;
        ompf.run (x);
        EXPECT_EQ (std::memcmp (x.data(), dry.data(), x.size() * sizeof (float)), 0);
    }
    // After turning down from full: only the 64-sample ramp differs.
    {
        Ompf ompf (1, 1.0f);
        auto warm = dry;
        ompf.run (warm);
        ompf.hb.setIntensity (0.0f);
        auto x = dry;
        ompf.run (x);
        EXPECT_NE (std::memcmp (x.data(), dry.data(), 64 * sizeof (float)), 0);
        EXPECT_EQ (std::memcmp (x.data() + 64, dry.data() + 64, (x.size() - 64) * sizeof (float)), 0);
    }
}

// Idling clears the generators and settles the focus, so coming back sounds exactly like a
// fresh start; stale filter or envelope state would show up as a difference.
TEST (HarmonicBassIdle, ReturningFromIdleStartsFromCleanGenerators)
{
    const auto tone = sine (60.0, kRate, 19200, 0.5);

    Ompf used (0, 1.0f);
    auto x = tone;
    used.run (x);
    used.hb.setFocus (1);
    used.hb.setIntensity (0.0f);
    x = tone;
    used.run (x); // ramps down, then idles
    used.hb.setIntensity (1.0f);
    auto a = tone;
    used.run (a);

    Ompf fresh (1, 0.0f);
    fresh.hb.setIntensity (1.0f);
    auto b = tone;
    fresh.run (b);

    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
}

// Both generators run all the time; a focus change blends their outputs linearly over 5 ms.
TEST (HarmonicBassFocus, SwitchCrossfadesLinearlyOverFiveMilliseconds)
{
    const int n = 48000, switchAt = 24000;
    std::vector<float> tone ((size_t) n);
    for (int i = 0; i < n; ++i)
        tone[(size_t) i] = (float) (0.4 * std::sin (2 * kPi * 55.0 * i / kRate) + 0.3 * std::sin (2 * kPi * 80.0 * i / kRate));

    auto added = [&] (int focusBefore, int focusAfter) {
        Ompf ompf (focusBefore, 1.0f);
        auto x = tone;
        for (int pos = 0; pos < n; pos += 64)
        {
            if (pos == switchAt)
                ompf.hb.setFocus (focusAfter);
            float* ch[1] = { x.data() + pos };
            ompf.hb.process (ch, 1, 64);
        }
        for (int i = 0; i < n; ++i)
            x[(size_t) i] -= tone[(size_t) i];
        return x;
    };
    const auto only45 = added (0, 0), only90 = added (1, 1), switched = added (0, 1);

    const int fadeLength = (int) std::lround (0.005 * kRate);
    double worst = 0.0;
    for (int i = switchAt - 100; i < switchAt + fadeLength + 100; ++i)
    {
        const double b = std::clamp ((i - switchAt + 1) / (double) fadeLength, 0.0, 1.0);
        const double expected = only45[(size_t) i] * (1.0 - b) + only90[(size_t) i] * b;
        worst = std::max (worst, std::abs (switched[(size_t) i] - expected));
    }
    EXPECT_LT (worst, 1e-5);
    // No click: the added signal moves no faster than in either steady state.
    const double steady = std::max (orvel::test2::maxStep (only45.data(), switchAt, switchAt + 2 * fadeLength),
                                    orvel::test2::maxStep (only90.data(), switchAt, switchAt + 2 * fadeLength));
    EXPECT_LT (orvel::test2::maxStep (switched.data(), switchAt, switchAt + 2 * fadeLength), 1.2 * steady);
}

// Stereo is summed and halved for the generators, and both sides get the same harmonics.
TEST (HarmonicBassStereo, AddsTheMonoSumsHarmonicsToBothSides)
{
    const int n = 19200;
    const auto left = sine (45.0, kRate, n, 0.6), right = sine (45.0, kRate, n, 0.2, 1.0);
    std::vector<float> mono ((size_t) n);
    for (int i = 0; i < n; ++i)
        mono[(size_t) i] = (left[(size_t) i] + right[(size_t) i]) * 0.5f;

    Ompf stereo (0, 1.0f), single (0, 1.0f);
    auto l = left, r = right, m = mono;
    stereo.run (l, &r);
    single.run (m);

    double worst = 0.0, added = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double addL = l[(size_t) i] - left[(size_t) i], addR = r[(size_t) i] - right[(size_t) i];
        const double addM = m[(size_t) i] - mono[(size_t) i];
        worst = std::max ({ worst, std::abs (addL - addM), std::abs (addR - addM) });
        added = std::max (added, std::abs (addM));
    }
    EXPECT_GT (added, 0.05);
    EXPECT_LT (worst, 1e-6);
}

// Silence after a note makes the shaper see the same value again and again; it must neither
// divide by the vanishing step nor leave anything behind.
TEST (HarmonicBassSilence, ToneThenSilenceStaysFiniteAndDies)
{
    Ompf ompf (0, 1.0f);
    auto x = sine (45.0, kRate, 9600, 0.8);
    x.resize (2 * 96000, 0.0f);
    ompf.run (x);
    EXPECT_TRUE (allFinite (x));
    // The 90 ms release takes the envelope under the gate within about half a second.
    EXPECT_LT (peak (x, 96000), 1e-6);
}

struct TuningCase
{
    int focus;
    double centre, rate;
};

std::ostream& operator<< (std::ostream& os, const TuningCase& c)
{
    return os << c.centre << " Hz focus at " << c.rate << " Hz";
}

class HarmonicTuning : public ::testing::TestWithParam<TuningCase>
{
};

// Where each generator is tuned, read from what it adds: the 2nd and 3rd harmonic levels of tones across its
// band, fitted with the band's shape (isolating band-pass 0.62..1.55 times the centre, output band-pass 1.4..7
// times it) slid along in frequency. The shape's own level drops out of the fit; only its position counts.
TEST_P (HarmonicTuning, HarmonicsFollowTheFocusCentre)
{
    const auto p = GetParam();
    const double ratios[] = { 0.45, 0.55, 0.7, 0.85, 1.0, 1.2, 1.45, 1.75 };
    const double amp = 0.25;
    std::vector<double> measured[2];
    for (double r : ratios)
    {
        const double f = r * p.centre;
        orvel::HarmonicBass hb;
        hb.prepare (p.rate);
        hb.setFocus (p.focus);
        hb.setIntensity (1.0f);
        hb.reset();
        const int settle = (int) (0.6 * p.rate), n = wholeCycles (f, p.rate, 0.4);
        const auto dry = sine (f, p.rate, settle + n, amp);
        auto x = dry;
        runBlocks (processFnOf (hb), x);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] -= dry[i];
        for (int h : { 2, 3 })
            measured[h - 2].push_back (toDb (toneAmplitude (x.data() + settle, n, h * f, p.rate)));
    }

    // Mismatch of the measured levels with the shape centred at c, each harmonic at its best level.
    auto mismatch = [&] (double c)
    {
        double total = 0.0;
        for (int h : { 2, 3 })
        {
            std::vector<double> diff;
            for (size_t k = 0; k < std::size (ratios); ++k)
            {
                const double f = ratios[k] * p.centre;
                const double shape = hpMag (f, 0.62 * c) * lpMag (f, 1.55 * c) * hpMag (h * f, 1.4 * c) * lpMag (h * f, 7.0 * c);
                diff.push_back (measured[h - 2][k] - toDb (shape));
            }
            double mean = 0.0;
            for (double d : diff)
                mean += d / (double) diff.size();
            for (double d : diff)
                total += (d - mean) * (d - mean);
        }
        return total;
    };
    double best = p.centre, least = mismatch (best);
    for (int step = -200; step <= 200; ++step) // 0.05 % steps, 10 % either way
        if (const double c = p.centre * (1.0 + 0.0005 * step), m = mismatch (c); m < least)
            least = m, best = c;
    // The fit lands within 0.2 % of the centre at every rate, so a generator 1 % off tune shows.
    EXPECT_NEAR (best / p.centre, 1.0, 0.005) << "tuned to " << best << " Hz";
}

INSTANTIATE_TEST_SUITE_P (FocusAndRate, HarmonicTuning,
                          ::testing::Values (TuningCase { 0, 45.0, 88200.0 }, TuningCase { 0, 45.0, 96000.0 },
                                             TuningCase { 0, 45.0, 192000.0 }, TuningCase { 1, 90.0, 88200.0 },
                                             TuningCase { 1, 90.0, 96000.0 }, TuningCase { 1, 90.0, 192000.0 }));
} // namespace
