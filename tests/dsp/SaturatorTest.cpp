#include "MeasureUtil2.h"
#include "Saturator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace orvel::test;
constexpr double kRate = 16 * 48000.0; // GRIT runs at sixteen times the host rate
constexpr int kBlock = 512;            // one 32-sample host sub-block at 16x
constexpr int kFade = 3840;            // 5 ms at 16x
const char* const kModeNames[] = { "TAPE", "TUBE", "DRIVE" };

struct Grit
{
    orvel::Saturator sat;

    Grit (int mode, float drive, float enabled = 1.0f)
    {
        sat.prepare (kRate);
        sat.setMode (mode);
        sat.reset();
        sat.setEnabled (enabled, true);
        sat.setDrive (drive, true);
    }

    void run (std::vector<float>& x, int from = 0, int to = -1)
    {
        to = to < 0 ? (int) x.size() : to;
        for (int pos = from; pos < to; pos += kBlock)
        {
            float* ch[1] = { x.data() + pos };
            sat.process (ch, 1, std::min (kBlock, to - pos));
        }
    }
};

bool sameBits (const std::vector<float>& a, const std::vector<float>& b, int from, int to)
{
    return std::memcmp (a.data() + from, b.data() + from, (size_t) (to - from) * sizeof (float)) == 0;
}

// Gain through the module for a 200 Hz tone, after the shaper's memory has settled.
double toneGainDb (int mode, float drive, double amp)
{
    Grit grit (mode, drive);
    auto x = sine (200.0, kRate, (int) (0.2 * kRate), amp);
    grit.run (x);
    const int from = (int) (0.1 * kRate), n = (int) (0.1 * kRate);
    return toDb (toneAmplitude (x.data() + from, n, 200.0, kRate) / amp);
}

class GritModes : public ::testing::TestWithParam<int>
{
};

// Small signals see the net gain the drive mapping promises: +1.8 dB in and -1.26 dB out per
// unit of drive, and below drive 1 only that share of the saturated signal.
TEST_P (GritModes, SmallSignalGainFollowsTheDriveMapping)
{
    const int mode = GetParam();
    for (float drive : { 0.5f, 1.0f, 2.0f, 5.0f, 10.0f })
    {
        const double net = std::pow (10.0, (1.8 - 1.26) * drive / 20.0);
        const double wet = std::min (1.0f, drive);
        const double expected = toDb (1.0 + wet * (net - 1.0));
        EXPECT_NEAR (toneGainDb (mode, drive, 0.003), expected, 0.02) << kModeNames[mode] << " drive " << drive;
    }
}

// Loud signals: the after-gain takes back what the shaper cannot pass, so the level never
// rises above the small-signal figure and does not collapse below the after-gain either.
TEST_P (GritModes, LoudSignalsStayWithinTheCompensation)
{
    const int mode = GetParam();
    for (float drive : { 1.0f, 3.0f, 6.0f, 10.0f })
    {
        const double smallDb = (1.8 - 1.26) * drive, afterDb = -1.26 * drive;
        for (double amp : { 0.25, 0.5, 1.0 })
        {
            const double g = toneGainDb (mode, drive, amp);
            EXPECT_LE (g, smallDb + 0.05) << kModeNames[mode] << " drive " << drive << " amp " << amp;
            EXPECT_GE (g, afterDb - 12.0) << kModeNames[mode] << " drive " << drive << " amp " << amp;
        }
    }
}

TEST_P (GritModes, DistortionRisesWithDrive)
{
    const int mode = GetParam();
    double last = 0.0;
    for (float drive : { 1.0f, 2.5f, 5.0f, 7.5f, 10.0f })
    {
        Grit grit (mode, drive);
        auto x = sine (1000.0, kRate, (int) (0.1 * kRate), 0.1);
        grit.run (x);
        const int from = (int) (0.05 * kRate), n = (int) (0.05 * kRate);
        const double d = orvel::test2::thd (x.data() + from, n, 1000.0, kRate);
        EXPECT_GT (d, last * 1.2) << kModeNames[mode] << " drive " << drive;
        last = d;
    }
    EXPECT_GT (last, 0.02) << kModeNames[mode];
}

// Driven hard with a high tone, nothing but the tone's own harmonics may appear in the band
// the host keeps (up to 24 kHz): anything else is folded back from above the 16x Nyquist.
// The tone sits on an odd FFT bin, so the frame holds whole cycles of the tone and of every
// fold-back product, and none of those lands on a harmonic.
TEST_P (GritModes, HardDriveFoldsNothingIntoTheHostBand)
{
    const int mode = GetParam();
    const int n = 1 << 16, toneBin = 853; // 9996 Hz
    const double binHz = kRate / n, f0 = toneBin * binHz;
    Grit grit (mode, 10.0f);
    const int settle = (int) (0.5 * kRate); // TUBE's bias and DC blocker settle first
    auto x = sine (f0, kRate, settle + n, 1.0);
    grit.run (x);
    const auto mag = orvel::test2::spectrum (x.data() + settle, n, false);
    double worst = 0.0;
    for (int k = 1; k <= (int) (24000.0 / binHz); ++k)
        if (k % toneBin != 0)
            worst = std::max (worst, mag[(size_t) k]);
    const double foldDb = toDb (worst / mag[(size_t) toneBin]);
    // TAPE and TUBE shape through the antiderivative form; DRIVE relies on the 16x rate and
    // its own RC corner (measured about -115, -140 and -75 dB).
    EXPECT_LT (foldDb, mode == 2 ? -70.0 : -105.0) << kModeNames[mode];
}

INSTANTIATE_TEST_SUITE_P (Colours, GritModes, ::testing::Values (0, 1, 2),
                          [] (const auto& info) { return std::string (kModeNames[info.param]); });

enum class Quiet
{
    driveZero,
    bypassed
};

struct QuietCase
{
    int mode;
    Quiet how;
};

class GritSkip : public ::testing::TestWithParam<QuietCase>
{
protected:
    static void goQuiet (Grit& g, Quiet how)
    {
        if (how == Quiet::driveZero)
            g.sat.setDrive (0.0f, false);
        else
            g.sat.setEnabled (0.0f, false);
    }
    static void comeBack (Grit& g, Quiet how)
    {
        if (how == Quiet::driveZero)
            g.sat.setDrive (8.0f, false);
        else
            g.sat.setEnabled (1.0f, false);
    }
};

// Going quiet fades out (512 samples for drive 0, 5 ms for the switch), then the band passes
// bit for bit; coming back sounds exactly like a module fresh from reset, so the skip left no
// stale state behind.
TEST_P (GritSkip, TransparentWhileQuietAndCleanWhenBack)
{
    const auto p = GetParam();
    const int fadeOut = p.how == Quiet::driveZero ? 512 : kFade;
    const auto tone = sine (300.0, kRate, 30000, 0.8);

    Grit used (p.mode, 8.0f);
    auto warm = tone;
    used.run (warm);
    goQuiet (used, p.how);
    auto quiet = tone;
    used.run (quiet);
    int exactFrom = (int) tone.size();
    while (exactFrom > 0 && quiet[(size_t) exactFrom - 1] == tone[(size_t) exactFrom - 1])
        --exactFrom;
    EXPECT_NEAR (exactFrom, fadeOut, 1); // the fade's float steps may take a sample more

    comeBack (used, p.how);
    auto back = tone;
    used.run (back);

    // The same return from a freshly reset module, quiet from the start.
    Grit fresh (p.mode, p.how == Quiet::driveZero ? 0.0f : 8.0f, p.how == Quiet::driveZero ? 1.0f : 0.0f);
    auto silentStart = tone;
    fresh.run (silentStart);
    EXPECT_TRUE (sameBits (silentStart, tone, 0, (int) tone.size()));
    comeBack (fresh, p.how);
    auto freshBack = tone;
    fresh.run (freshBack);

    EXPECT_TRUE (sameBits (back, freshBack, 0, (int) tone.size()));
    EXPECT_FALSE (sameBits (back, tone, 0, (int) tone.size()));
}

INSTANTIATE_TEST_SUITE_P (ModesAndWays, GritSkip,
                          ::testing::Values (QuietCase { 0, Quiet::driveZero }, QuietCase { 1, Quiet::driveZero },
                                             QuietCase { 2, Quiet::driveZero }, QuietCase { 0, Quiet::bypassed },
                                             QuietCase { 1, Quiet::bypassed }, QuietCase { 2, Quiet::bypassed }));

class GritColourChange : public ::testing::TestWithParam<std::pair<int, int>>
{
};

// A colour change fades the new colour in over 5 ms without a click, then plays exactly what
// a fresh bank of that colour started at the change would play.
TEST_P (GritColourChange, CrossfadesWithoutClickIntoACleanBank)
{
    const auto [from, to] = GetParam();
    const int n = 40960, at = 20480; // the change lands on a block boundary, as a control tick does
    const float drive = 6.0f;
    std::vector<float> tone ((size_t) n);
    for (int i = 0; i < n; ++i) // a low note with some top, at the level CRUSH hands on
        tone[(size_t) i] = (float) (0.5 * std::sin (2 * kPi * 110.0 * i / kRate) + 0.1 * std::sin (2 * kPi * 2300.0 * i / kRate));

    auto steady = [&] (int mode) {
        Grit g (mode, drive);
        auto x = tone;
        g.run (x);
        return x;
    };
    const auto before = steady (from), after = steady (to);

    Grit g (from, drive);
    auto x = tone;
    g.run (x, 0, at);
    g.sat.setMode (to);
    g.run (x, at, n);

    const double smooth = std::max (orvel::test2::maxStep (before.data(), at, n), orvel::test2::maxStep (after.data(), at, n));
    EXPECT_LT (orvel::test2::maxStep (x.data(), at - 1, at + kFade + 1), 1.1 * smooth);

    Grit fresh (to, drive);
    std::vector<float> tail (tone.begin() + at, tone.end());
    fresh.run (tail);
    const int settled = kFade + 8; // the fade's float steps may need a sample more
    for (int i = settled; i < n - at; ++i)
        ASSERT_EQ (x[(size_t) (at + i)], tail[(size_t) i]) << i;
    EXPECT_NE (x[(size_t) at + 10], tail[10]); // still fading here
}

INSTANTIATE_TEST_SUITE_P (Pairs, GritColourChange,
                          ::testing::Values (std::pair { 0, 1 }, std::pair { 1, 2 }, std::pair { 2, 0 },
                                             std::pair { 0, 2 }, std::pair { 2, 1 }, std::pair { 1, 0 }));

TEST (GritStereo, ChannelsKeepTheirOwnState)
{
    for (int mode : { 0, 1, 2 })
    {
        Grit pair (mode, 7.0f), single (mode, 7.0f);
        auto l = sine (150.0, kRate, 8192, 0.6), r = sine (400.0, kRate, 8192, 0.3);
        auto lOnly = l;
        for (int pos = 0; pos < 8192; pos += kBlock)
        {
            float* ch[2] = { l.data() + pos, r.data() + pos };
            pair.sat.process (ch, 2, kBlock);
        }
        single.run (lOnly);
        EXPECT_TRUE (sameBits (l, lOnly, 0, 8192)) << kModeNames[mode];
    }
}
} // namespace
