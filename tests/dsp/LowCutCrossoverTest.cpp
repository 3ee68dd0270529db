/*
 * Checks the low cut and the crossover by feeding them sines, DC or noise and comparing what comes
 * out with closed-form filter curves. The low-cut half goes from the rule that picks a cutoff,
 * through the settled slope, to the fades and glides when settings change while audio runs. The
 * crossover half splits a tone, adds the bands back sample by sample and expects a flat sum. Audio
 * goes through in short blocks, and filter state carries over between them, so measurements start
 * only after a settling stretch.
 */
#include <gtest/gtest.h>

#include "Crossover.h"
#include "LowCut.h"
#include "MeasureUtil1.h"

using namespace orvel;
using namespace orvel::test;

namespace
{
// ---------------------------------------------------------------- low cut: on/off rule

struct RuleCase
{
    // Both are in Hz. The lower of lowCut and half of xover decides the outcome.
    float lowCut, xover;
    double rate;
    float expectHz; // 0 = off
};

class LowCutRule : public ::testing::TestWithParam<RuleCase> {};

// Asks the static rule first, then a freshly reset instance, so the two cannot drift apart. The
// cutoff is compared only when the filter is on.
TEST_P (LowCutRule, CutoffFollowsLowCutAndCrossover)
{
    const auto c = GetParam();
    EXPECT_FLOAT_EQ (LowCut::cutoffFor (c.lowCut, c.xover, c.rate), c.expectHz);

    LowCut lc;
    lc.prepare (c.rate, 2);
    lc.reset (c.lowCut, c.xover);
    EXPECT_EQ (lc.isEnabled(), c.expectHz > 0.0f);
    EXPECT_EQ (lc.getBlend(), c.expectHz > 0.0f ? 1.0 : 0.0); // a reset never starts with a fade
    if (c.expectHz > 0.0f)
        EXPECT_NEAR (lc.getCutoffHz(), c.expectHz, 1e-3);
}

// The rows follow min (lowCut, xover / 2): up to 19.5 Hz means off, just above that is raised to
// 20 Hz, and 0.45 times the rate is the ceiling. For example 100 and 39.4 give 19.7, hence 20 Hz,
// while 100 and 39 give 19.5, hence off. At a rate of 150 the ceiling is 67.5 Hz.
INSTANTIATE_TEST_SUITE_P (Table, LowCutRule, ::testing::Values (
    RuleCase { 19.0f, 100.0f, 48000.0, 0.0f },   // default: off
    RuleCase { 19.5f, 100.0f, 48000.0, 0.0f },   // edge of off
    RuleCase { 19.6f, 100.0f, 48000.0, 20.0f },  // raised to 20 Hz
    RuleCase { 80.0f, 100.0f, 48000.0, 50.0f },  // an octave below the crossover
    RuleCase { 80.0f, 38.0f, 48000.0, 0.0f },    // crossover too low: off whatever lowCut says
    RuleCase { 100.0f, 39.0f, 44100.0, 0.0f },
    RuleCase { 100.0f, 39.4f, 44100.0, 20.0f },
    RuleCase { 60.0f, 200.0f, 96000.0, 60.0f },
    RuleCase { 100.0f, 400.0f, 150.0, 67.5f })); // held below Nyquist at a tiny rate

// ---------------------------------------------------------------- low cut: magnitude

struct SlopeCase { double rate; float cutoff; };

class LowCutSlope : public ::testing::TestWithParam<SlopeCase> {};

TEST_P (LowCutSlope, ButterworthMinus3dBAtCutoffAnd24dBPerOctave)
{
    const auto c = GetParam();
    // Each frequency gets its own filter, so no ringing from an earlier tone leaks into the
    // reading. One second settles before at least 0.2 s is measured.
    auto gainAt = [&] (double f)
    {
        LowCut lc;
        lc.prepare (c.rate, 2);
        lc.reset (c.cutoff, 400.0f); // cutoff well inside half the crossover
        return toneGainDb (processFnOf (lc), f, c.rate, 0.25, 1.0, 0.2);
    };
    EXPECT_NEAR (gainAt (c.cutoff), -3.01, 0.1);
    const double half = gainAt (c.cutoff * 0.5);
    const double quarter = gainAt (c.cutoff * 0.25);
    // An octave below the cutoff the formula gives (1/2)^8 = 1/256, about -24.1 dB. Two octaves
    // below it is about -48.2 dB, hence the 24.1 dB difference on the next line.
    EXPECT_NEAR (half, butterworthHp4Db (0.5, 1.0), 0.3);
    EXPECT_NEAR (half - quarter, 24.1, 0.5);
    EXPECT_NEAR (gainAt (c.cutoff * 10.0), 0.0, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Rates, LowCutSlope, ::testing::Values (
    SlopeCase { 44100.0, 20.0f }, SlopeCase { 44100.0, 100.0f },
    SlopeCase { 48000.0, 50.0f }, SlopeCase { 96000.0, 20.0f }, SlopeCase { 96000.0, 100.0f }));

// ---------------------------------------------------------------- low cut: switching

class LowCutSwitching : public ::testing::TestWithParam<double>
{
protected:
    double rate() const { return GetParam(); }
    // The 20 ms fade in samples: 882 at 44.1 kHz, 960 at 48 kHz.
    int fadeLen() const { return (int) std::lround (0.02 * rate()); }

    // DC through a settled high-pass reads 0, so the output is exactly x * (1 - blend).
    void settleOnDc()
    {
        lc.prepare (rate(), 1);
        lc.reset (100.0f, 400.0f);
        std::vector<float> dc ((size_t) rate(), kDc);
        runBlocks (processFnOf (lc), dc, nullptr, 32);
        ASSERT_NEAR (dc.back(), 0.0f, 1e-5f);
    }

    // Continues from the state the previous call left in lc, so successive calls form one unbroken
    // DC stream.
    std::vector<float> runDc (int n)
    {
        std::vector<float> v ((size_t) n, kDc);
        runBlocks (processFnOf (lc), v, nullptr, 32);
        return v;
    }

    static constexpr float kDc = 0.5f;
    LowCut lc;
};

TEST_P (LowCutSwitching, OffFadesLinearlyOver20msThenPassesBitExact)
{
    settleOnDc();
    // 19 Hz is in the off range. applyRule changes the running filter and starts a fade, where
    // reset would jump straight to the new state.
    lc.applyRule (19.0f, 400.0f);
    const int len = fadeLen();
    auto y = runDc (len + 64);
    for (int i : { len / 4, len / 2, 3 * len / 4 })
        EXPECT_NEAR (y[(size_t) i] / kDc, (i + 1.0) / len, 0.01) << "sample " << i;
    // The ramp reaches full level at about sample len - 1. Starting at len + 1 leaves a little
    // slack for rounding before exact equality is demanded.
    for (int i = len + 1; i < len + 64; ++i)
        ASSERT_EQ (y[(size_t) i], kDc);

    // Fully off: untouched audio.
    auto n = noise (4096, 0.9);
    auto copy = n;
    runBlocks (processFnOf (lc), n, nullptr, 32);
    EXPECT_EQ (n, copy);
}

TEST_P (LowCutSwitching, TurningBackWithinTheFadeKeepsTheFilterState)
{
    settleOnDc();
    const int half = fadeLen() / 2;
    lc.applyRule (19.0f, 400.0f);
    auto out = runDc (half);
    EXPECT_NEAR (out.back() / kDc, 0.5, 0.02);

    lc.applyRule (100.0f, 400.0f);
    // Half a fade brings the blend back, and 32 more samples let it rest at full attenuation. At
    // 48 kHz the fade moves 0.5 / 960 = 0.00052 per sample, and the limit below is about 0.00115,
    // so a jump towards the input would fail.
    auto back = runDc (half + 32);
    // A cleared state would answer the DC with a fresh step (a jump towards the input);
    // the kept state lets the blend walk straight back to full attenuation.
    EXPECT_LE (maxStep (back), kDc / half * 1.1);
    EXPECT_LT (back.front(), out.back());
    EXPECT_NEAR (back.back(), 0.0f, 1e-4f);
}

TEST_P (LowCutSwitching, CutoffGlidesInTheLogDomainWithoutSteps)
{
    const double fs = rate();
    lc.prepare (fs, 1);
    lc.reset (20.1f, 400.0f); // on at 20.1 Hz
    const double f = 80.0;
    const int total = (int) (0.6 * fs);
    auto x = sine (f, fs, total, 0.5);
    auto y = x;
    const int settle = (int) (0.3 * fs);
    // Run the first part at 20 Hz, then ask for 100 Hz.
    std::vector<float> a (y.begin(), y.begin() + settle);
    runBlocks (processFnOf (lc), a, nullptr, 32);
    lc.applyRule (100.0f, 400.0f);
    // Cut from the same sine as the first part, so the phase runs on and sample 0 of b is the
    // moment the cutoff was changed.
    std::vector<float> b (y.begin() + settle, y.end());
    runBlocks (processFnOf (lc), b, nullptr, 32);

    const double start = std::log (20.1), end = std::log (100.0);
    for (double t : { 0.02, 0.05, 0.075, 0.1, 0.15, 0.25 })
    {
        const int centre = (int) (t * fs);
        const int len = (int) std::lround (fs / f); // one cycle around t
        const double amp = windowAmplitude (b, centre - len / 2, len, f, fs);
        // The log of the cutoff closes in on its target with a 50 ms time constant. At t = 0.05
        // about 37 % of the log distance is left, which puts the cutoff near 55 Hz and the 80 Hz
        // tone only about 0.2 dB down.
        const double fcNow = std::exp (end + (start - end) * std::exp (-t / 0.05));
        EXPECT_NEAR (toDb (amp / 0.5), butterworthHp4Db (f, fcNow), 0.6) << "t = " << t;
    }
    // No zipper: the output never steps further than the input does.
    EXPECT_LE (maxStep (b), maxStep (x) * 1.05);
}

INSTANTIATE_TEST_SUITE_P (Rates, LowCutSwitching, ::testing::ValuesIn (kHostRates));

TEST (LowCutEdge, TinyRateAndLoudNoiseStayFinite)
{
    LowCut lc;
    lc.prepare (150.0, 2);
    lc.reset (100.0f, 400.0f); // cutoff held at 0.45 x rate
    auto l = noise (20000, 32.0, 3), r = noise (20000, 32.0, 4);
    runBlocks (processFnOf (lc), l, &r, 32);
    EXPECT_TRUE (allFinite (l));
    EXPECT_TRUE (allFinite (r));
    // A loose bound, about six times the input amplitude: it catches a filter that blows up, not a
    // small gain error.
    EXPECT_LT (peak (l), 200.0);
}

// ---------------------------------------------------------------- crossover

struct XoverRun
{
    double low, high, sum; // gains in dB
};

// Gains of both bands and of their sum for one tone. The half second of settling also lets the
// state from the previous frequency die away, as callers reuse one crossover.
XoverRun measureSplit (Crossover& xo, double f, double rate)
{
    const double amp = 0.25;
    const int settle = (int) (0.5 * rate);
    const int measure = wholeCycles (f, rate, 0.1);
    auto x = sine (f, rate, settle + measure, amp);
    std::vector<float> lo (x.size()), hi (x.size()), sum (x.size());
    for (size_t pos = 0; pos < x.size(); pos += 64)
    {
        const int n = (int) std::min<size_t> (64, x.size() - pos);
        const float* in[1] = { x.data() + pos };
        float* l[1] = { lo.data() + pos };
        float* h[1] = { hi.data() + pos };
        xo.process (in, l, h, 1, n);
    }
    // Added as samples rather than as levels, so phase counts: two bands at -6.02 dB reach 0 dB
    // only if they are in phase.
    for (size_t i = 0; i < x.size(); ++i)
        sum[i] = lo[i] + hi[i];
    auto db = [&] (const std::vector<float>& v) { return toDb (toneAmplitude (v.data() + settle, measure, f, rate) / amp); };
    return { db (lo), db (hi), db (sum) };
}

struct XoverCase { double chainRate; double requested; double effective; };

class CrossoverSplit : public ::testing::TestWithParam<XoverCase> {};

TEST_P (CrossoverSplit, BandsSumFlatAndMeetAtMinus6dB)
{
    const auto c = GetParam();
    Crossover xo;
    // Set before prepare, so the case also depends on prepare keeping the request, clamped to
    // 20..400 Hz.
    xo.setFrequency (c.requested);
    xo.prepare (c.chainRate, 1);
    const double fc = c.effective;

    for (double ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
    {
        const auto m = measureSplit (xo, fc * ratio, c.chainRate);
        EXPECT_NEAR (m.sum, 0.0, 0.02) << "f = " << fc * ratio;
        if (ratio == 1.0)
        {
            EXPECT_NEAR (m.low, -6.02, 0.05);
            EXPECT_NEAR (m.high, -6.02, 0.05);
        }
        // 24 dB/oct each side: Linkwitz-Riley 1 / (1 + (f/fc)^4).
        const double lr = -20.0 * std::log10 (1.0 + std::pow (ratio, 4.0));
        // The high band mirrors the low one. At ratio 0.5 the low band is about -0.5 dB and the
        // high band about -24.6 dB; at ratio 1 both are -6.02 dB.
        const double lrInv = -20.0 * std::log10 (1.0 + std::pow (1.0 / ratio, 4.0));
        EXPECT_NEAR (m.low, lr, 0.3) << "f = " << fc * ratio;
        EXPECT_NEAR (m.high, lrInv, 0.3) << "f = " << fc * ratio;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, CrossoverSplit, ::testing::Values (
    XoverCase { 88200.0, 100.0, 100.0 },
    XoverCase { 96000.0, 30.0, 30.0 },
    XoverCase { 96000.0, 200.0, 200.0 },
    XoverCase { 192000.0, 100.0, 100.0 },
    XoverCase { 88200.0, 5.0, 20.0 },       // clamped up
    XoverCase { 192000.0, 1000.0, 400.0 })); // clamped down

TEST (CrossoverEdge, HeldBelowNyquistAtATinyRate)
{
    Crossover xo;
    xo.setFrequency (400.0);
    xo.prepare (600.0, 1); // 400 Hz would be past Nyquist
    // The tone must itself lie below the 300 Hz Nyquist limit. A flat sum is expected wherever the
    // held crossover lands.
    const auto m = measureSplit (xo, 100.0, 600.0);
    EXPECT_TRUE (std::isfinite (m.sum));
    EXPECT_NEAR (m.sum, 0.0, 0.05);
}

TEST (CrossoverEdge, SlowGlideArrivesAndStaysClickFree)
{
    const double fs = 96000.0;
    Crossover xo;
    xo.prepare (fs, 2);
    // 0.004 Hz per 64-sample tick: each move is below the recompute gate on its own.
    const double target = 100.0 + 0.004 * 3000;
    auto x = sine (1000.0, fs, 3000 * 64, 0.5);
    std::vector<float> sum (x.size());
    double f = 100.0;
    for (int t = 0; t < 3000; ++t)
    {
        f += 0.004;
        xo.setFrequency (f);
        const size_t pos = (size_t) t * 64;
        float lo[64], hi[64];
        const float* in[1] = { x.data() + pos };
        float* l[1] = { lo };
        float* h[1] = { hi };
        xo.process (in, l, h, 1, 64);
        for (int i = 0; i < 64; ++i)
            sum[pos + (size_t) i] = lo[i] + hi[i];
    }
    EXPECT_NEAR (xo.getFrequency(), target, 0.01);
    // The first 4800 samples, 50 ms, are skipped because the filters start from rest there. After
    // that the summed bands may exceed the input's peak and its steepest step by 1 % at most.
    EXPECT_LE (peak (sum, 4800), 0.5 * 1.01);
    EXPECT_LE (maxStep (sum, 4800), maxStep (x) * 1.01);
}

TEST (CrossoverEdge, ResetClearsTheState)
{
    Crossover xo;
    xo.prepare (96000.0, 2);
    auto loud = sine (50.0, 96000.0, 4096, 0.9);
    std::vector<float> lo (4096), hi (4096);
    const float* in[2] = { loud.data(), loud.data() };
    float* l[2] = { lo.data(), lo.data() };
    float* h[2] = { hi.data(), hi.data() };
    xo.process (in, l, h, 1, 4096);
    xo.reset();
    std::vector<float> zeros (64, 0.0f), zl (64), zh (64);
    const float* zin[1] = { zeros.data() };
    float* zlo[1] = { zl.data() };
    float* zhi[1] = { zh.data() };
    xo.process (zin, zlo, zhi, 1, 64);
    // Exactly zero is a fair demand: a linear filter with cleared state turns zeros into zeros,
    // while any leftover of the loud 50 Hz tone would ring on into these samples.
    EXPECT_EQ (peak (zl), 0.0);
    EXPECT_EQ (peak (zh), 0.0);
}
} // namespace
