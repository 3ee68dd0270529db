#include <gtest/gtest.h>

#include "FetComp.h"
#include "MeasureUtil1.h"

using namespace orvel;
using namespace orvel::test;

namespace
{
double ampForPeakDb (double db) { return std::pow (10.0, db / 20.0); }

// Reduction of the detector for a peak level (threshold -8 dBFS, 4:1, 3 dB knee).
double expectedGr (double peakDb)
{
    const double over = peakDb + 8.0;
    if (over > 1.5)
        return 0.75 * over;
    if (over > -1.5)
        return 0.75 * (over + 1.5) * (over + 1.5) / 6.0;
    return 0.0;
}

class FetCompAtRate : public ::testing::TestWithParam<double>
{
protected:
    double fs() const { return GetParam(); }

    FetComp make (float in, float out, double sidechainHz = 200.0)
    {
        FetComp f;
        f.setSidechainHz (sidechainHz);
        f.prepare (fs());
        f.setInput (in);
        f.setOutput (out);
        f.reset();
        return f;
    }

    double gainAt (float in, float out, double freq, double peakDb, double sidechainHz = 200.0)
    {
        FetComp f = make (in, out, sidechainHz);
        return toneGainDb (processFnOf (f), freq, fs(), ampForPeakDb (peakDb), 0.5, 0.05);
    }

    // Settled gain for a signal whose every sample has the same magnitude (a tone at
    // Nyquist, which the side-chain high-pass passes at unity): the detector then sits
    // exactly on the static curve, with no crest ripple.
    double flatGainAt (float in, float out, double peakDb)
    {
        FetComp f = make (in, out);
        const int n = (int) (0.3 * fs());
        const float a = (float) ampForPeakDb (peakDb);
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = (i & 1) ? -a : a;
        runBlocks (processFnOf (f), x);
        return toDb (rms (x, n - 1024) / a);
    }

    // Gain-reduction readings per block of `block` samples: a loud flat-peak signal (as in
    // flatGainAt), then the same 70 dB lower.
    std::vector<float> grTrace (FetComp& f, double peakDb, double loudSec, double quietSec, int block = 8)
    {
        const int nLoud = (int) (loudSec * fs()), n = nLoud + (int) (quietSec * fs());
        const float a = (float) ampForPeakDb (peakDb);
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = ((i & 1) ? -a : a) * (i < nLoud ? 1.0f : 3.1623e-4f);
        std::vector<float> tr;
        for (int pos = 0; pos < n; pos += block)
        {
            float* ch[1] = { x.data() + pos };
            f.process (ch, 1, std::min (block, n - pos));
            tr.push_back (f.lastGrDb);
        }
        return tr;
    }
};

TEST_P (FetCompAtRate, UnityKnobsLeaveQuietAndSubSidechainMaterialBitExact)
{
    FetComp f = make (5.0f, 5.0f, 400.0);
    const int n = (int) (0.5 * fs());
    // 1 kHz peaking at -10 dBFS plus a loud 30 Hz tone that the side-chain high-pass hides.
    auto a = sine (1000.0, fs(), n, ampForPeakDb (-10.0));
    auto b = sine (30.0, fs(), n, ampForPeakDb (-3.0));
    std::vector<float> l (a.size());
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = (i < l.size() / 2) ? a[i] : b[i];
    auto r = l;
    const auto l0 = l;
    runBlocks (processFnOf (f), l, &r);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, l0);
    EXPECT_EQ (f.lastGrDb, 0.0f);
}

struct KnobCase
{
    float in, out;
    double peakDb;   // of the 5 kHz tone at the input
    double expectDb; // gain heard
};

TEST_P (FetCompAtRate, DriveOutputAndStaticCurve)
{
    const KnobCase cases[] = {
        // Static curve at unity knobs.
        { 5.0f, 5.0f, -20.0, 0.0 },
        { 5.0f, 5.0f, -8.0, -expectedGr (-8.0) },
        { 5.0f, 5.0f, -4.0, -expectedGr (-4.0) },
        { 5.0f, 5.0f, 0.0, -expectedGr (0.0) },
        { 5.0f, 5.0f, 6.0, -expectedGr (6.0) },
        // Drive pushes the detector 15 dB either way but is taken back after.
        { 10.0f, 5.0f, -40.0, 0.0 },
        { 10.0f, 5.0f, -15.0, -expectedGr (0.0) },
        { 0.0f, 5.0f, 0.0, 0.0 },
        { -2.0f, 5.0f, 0.0, 0.0 },
        // Output is a plain gain, +-15 dB, clamped.
        { 5.0f, 0.0f, -30.0, -15.0 },
        { 5.0f, 2.5f, -30.0, -7.5 },
        { 5.0f, 10.0f, -30.0, 15.0 },
        { 5.0f, 14.0f, -30.0, 15.0 },
        { 10.0f, 10.0f, -15.0, 15.0 - expectedGr (0.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "in " << c.in << " out " << c.out << " peak " << c.peakDb);
        EXPECT_NEAR (flatGainAt (c.in, c.out, c.peakDb), c.expectDb, 0.01);
        // A real tone: the reduction, set by the crests through the 0.6 ms attack, sits
        // slightly short of the crest value.
        const double tone = gainAt (c.in, c.out, 5000.0, c.peakDb);
        EXPECT_GE (tone, c.expectDb - 0.01);
        EXPECT_LE (tone, c.expectDb + 0.3);
    }

    // 4:1 above the knee.
    EXPECT_NEAR (flatGainAt (5.0f, 5.0f, 6.0) + 6.0 - flatGainAt (5.0f, 5.0f, -2.0) - (-2.0), 2.0, 0.01);
}

TEST_P (FetCompAtRate, SidechainHighPassIsMinus3dBAtItsCutoff)
{
    // A tone at the cutoff reads 3 dB lower in the detector than one well above it:
    // 0.75 x 3.01 dB less reduction above the knee.
    for (double hz : { 60.0, 200.0, 400.0 })
    {
        const double atCutoff = gainAt (5.0f, 5.0f, hz, 0.0, hz);
        const double above = gainAt (5.0f, 5.0f, 10.0 * hz, 0.0, hz);
        EXPECT_NEAR (atCutoff - above, 0.75 * 3.01, 0.3) << hz << " Hz";
        // An octave below, the 12 dB/oct skirt takes the detector under the knee.
        EXPECT_NEAR (gainAt (5.0f, 5.0f, hz / 4.0, -3.0, hz), 0.0, 0.01) << hz << " Hz";
    }
}

TEST_P (FetCompAtRate, ReleaseBlendsTheStagesByDepth)
{
    struct ReleaseCase { float in; double peakDb; };
    // Light (3 dB: mostly the 180 ms stage) and deep (17.25 dB: the 60 ms stage until
    // stage 1 falls below 12 dB, then blending back).
    for (const auto& c : { ReleaseCase { 5.0f, -4.0 }, ReleaseCase { 10.0f, 0.0 } })
    {
        SCOPED_TRACE (::testing::Message() << "in " << c.in << " peak " << c.peakDb);
        FetComp f = make (c.in, 5.0f);
        const auto tr = grTrace (f, c.peakDb, 0.3, 0.6);
        const size_t drop = (size_t) (0.3 * fs() / 8);
        const double g0 = -tr[drop - 1];
        EXPECT_NEAR (g0, expectedGr (c.peakDb + (c.in - 5.0) * 3.0), 0.01);
        const double ms = 8000.0 / fs();
        for (double t : { 10.0, 30.0, 50.0, 100.0, 200.0, 400.0 })
        {
            const double gr1 = g0 * std::exp (-t / 180.0), gr2 = g0 * std::exp (-t / 60.0);
            const double w = std::clamp (gr1 / 12.0, 0.0, 1.0);
            const double expect = (1.0 - w) * gr1 + w * gr2;
            const size_t k = drop + (size_t) std::lround (t / ms);
            EXPECT_NEAR (-tr[k], expect, 0.02 * expect + 0.01) << "t = " << t << " ms";
        }
    }
}

TEST_P (FetCompAtRate, AttackTakesAboutSixTenthsOfAMillisecond)
{
    FetComp f = make (5.0f, 5.0f);
    const auto tr = grTrace (f, 0.0, 0.01, 0.0, 1);
    const float final = tr.back();
    size_t k = 0;
    while (k < tr.size() && tr[k] > 0.632f * final)
        ++k;
    const double attackMs = k * 1000.0 / fs();
    EXPECT_NEAR (attackMs, 0.6, 0.03);
}

TEST_P (FetCompAtRate, StereoLinkedAndSilentWhenFedSilence)
{
    FetComp f = make (10.0f, 5.0f);
    const int n = (int) (0.3 * fs());
    auto l = sine (5000.0, fs(), n, 0.5);
    auto r = sine (700.0, fs(), n, 0.001);
    const auto l0 = l, r0 = r;
    runBlocks (processFnOf (f), l, &r);
    for (int i = n / 2; i < n; i += 101)
        if (std::abs (l0[(size_t) i]) > 0.05f && std::abs (r0[(size_t) i]) > 1e-4f)
            ASSERT_NEAR (l[(size_t) i] / l0[(size_t) i], r[(size_t) i] / r0[(size_t) i], 1e-4);

    FetComp s = make (10.0f, 10.0f);
    std::vector<float> zl (4096, 0.0f), zr (4096, 0.0f);
    runBlocks (processFnOf (s), zl, &zr);
    EXPECT_EQ (peak (zl), 0.0);
    EXPECT_EQ (s.lastGrDb, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rates, FetCompAtRate, ::testing::ValuesIn (kChainRates));

TEST (FetCompEdge, ExtremeSettingsAndInputStayFinite)
{
    for (double hz : { 0.0, 0.3, 2000.0, 1.0e6 })
    {
        FetComp f;
        f.prepare (88200.0);
        f.setInput (10.0f);
        f.setOutput (10.0f);
        f.reset();
        f.setSidechainHz (hz);
        auto a = noise (20000, 32.0, 21), b = noise (20000, 32.0, 22), c = noise (20000, 32.0, 23);
        float* ch[3] = { a.data(), b.data(), c.data() };
        f.process (ch, 3, 20000); // a third channel is gained but not detected
        EXPECT_TRUE (allFinite (a) && allFinite (b) && allFinite (c)) << hz;
        EXPECT_TRUE (std::isfinite (f.lastGrDb));
        EXPECT_LT (f.lastGrDb, -20.0f);
    }
}
} // namespace
