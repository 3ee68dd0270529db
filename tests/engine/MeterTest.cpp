// What the editor polls: the IN and OUT meters (RMS per block, peaks held until taken), the output
// peak that lights CLIP at 0 dBFS, and the SQUEEZE and CRUSH gain-reduction readings. Fed from one
// channel only, from a mono bus, and left to fall back after the signal stops.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

using namespace orvel::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 1000; // whole cycles of both test tones per block

struct Readings
{
    float inRms[2], inPeak[2], outRms[2], outPeak[2];
    float squeezeGr, crushGr;
};

// Takes every reading as the editor does: the peaks by exchanging them with 0.
Readings take (OrvelAudioProcessor& p)
{
    Readings r;
    r.inRms[0] = p.inputLevel.rmsL.load();
    r.inRms[1] = p.inputLevel.rmsR.load();
    r.outRms[0] = p.outputLevel.rmsL.load();
    r.outRms[1] = p.outputLevel.rmsR.load();
    r.inPeak[0] = p.inputLevel.peakL.exchange (0.0f);
    r.inPeak[1] = p.inputLevel.peakR.exchange (0.0f);
    r.outPeak[0] = p.outputLevel.peakL.exchange (0.0f);
    r.outPeak[1] = p.outputLevel.peakR.exchange (0.0f);
    r.squeezeGr = p.squeezeGrDb.load();
    r.crushGr = p.crushGrDb.load();
    return r;
}

double peakOf (const std::vector<float>& x)
{
    double m = 0.0;
    for (float v : x)
        m = std::max (m, (double) std::abs (v));
    return m;
}

// A bass tone for SQUEEZE in BODY and a higher one for CRUSH in NECK (whole cycles of both per
// block), the same wave on each chosen side and silence on the others.
constexpr float kBassAmp = 0.5f, kHighAmp = 0.4f;
const double kInputRms = std::sqrt ((kBassAmp * kBassAmp + kHighAmp * kHighAmp) / 2.0);

Signal toneOn (bool left, bool right, int length)
{
    auto wave = makeSignal (1, length, kRate, 48.0, kBassAmp)[0];
    const auto high = makeSignal (1, length, kRate, 480.0, kHighAmp)[0];
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] += high[i];
    Signal s (2, std::vector<float> ((size_t) length, 0.0f));
    if (left)
        s[0] = wave;
    if (right)
        s[1] = wave;
    return s;
}

void engageCompressors (Host& h)
{
    h.set ("squeeze", 10.0f);
    h.set ("crushIn", 10.0f);
}

} // namespace

// A signal on one side moves that side's meters only, and the linked compressors read the same
// reduction whichever side it is on.
TEST (Meters, OneSidedSignalShowsOnItsOwnSide)
{
    float grBySide[2][2] {};
    for (int side : { 0, 1 })
    {
        SCOPED_TRACE (side == 0 ? "left only" : "right only");
        Host h (kRate);
        engageCompressors (h);
        const auto in = toneOn (side == 0, side == 1, 24 * kBlock);
        const auto [warm, last] = splitAt (in, 23 * kBlock);
        h.run (warm, kBlock);
        take (h.processor);
        const auto out = h.run (last, kBlock);
        const auto r = take (h.processor);

        const int quiet = 1 - side;
        EXPECT_NEAR (r.inRms[side], kInputRms, 1e-3);
        EXPECT_NEAR (r.inPeak[side], peakOf (last[(size_t) side]), 1e-6);
        EXPECT_NEAR (r.outRms[side], rmsOf (out[(size_t) side]), 1e-6);
        EXPECT_EQ (r.outPeak[side], (float) peakOf (out[(size_t) side]));
        EXPECT_GT (r.outRms[side], 0.1f);
        for (float quietReading : { r.inRms[quiet], r.inPeak[quiet], r.outRms[quiet], r.outPeak[quiet] })
            EXPECT_EQ (quietReading, 0.0f);

        EXPECT_LT (r.squeezeGr, -3.0f);
        EXPECT_LT (r.crushGr, -3.0f);
        grBySide[side][0] = r.squeezeGr;
        grBySide[side][1] = r.crushGr;
    }
    EXPECT_EQ (grBySide[0][0], grBySide[1][0]);
    EXPECT_EQ (grBySide[0][1], grBySide[1][1]);
}

// A mono bus shows its one channel on both meters of each pair, and reads the same reduction as a
// stereo bus with that signal on both sides.
TEST (Meters, MonoBusShowsOnBothMeters)
{
    Host mono (kRate, 1), stereo (kRate, 2);
    for (auto* h : { &mono, &stereo })
    {
        engageCompressors (*h);
        h->set ("master", 6.0f); // past 0 dBFS: CLIP
    }
    const auto both = toneOn (true, true, 24 * kBlock);
    const Signal one { both[0] };
    const auto outMono = mono.run (one, kBlock);
    stereo.run (both, kBlock);
    const auto m = take (mono.processor), s = take (stereo.processor);

    EXPECT_NEAR (m.inRms[0], kInputRms, 1e-3);
    EXPECT_EQ (m.inRms[1], m.inRms[0]);
    EXPECT_EQ (m.inPeak[1], m.inPeak[0]);
    EXPECT_NEAR (m.outRms[0], rmsOf (outMono[0], 23 * kBlock), 1e-6);
    EXPECT_EQ (m.outRms[1], m.outRms[0]);
    EXPECT_EQ (m.outPeak[0], (float) peakOf (outMono[0]));
    EXPECT_EQ (m.outPeak[1], m.outPeak[0]);
    EXPECT_GE (m.outPeak[0], 1.0f);

    EXPECT_LT (m.squeezeGr, -3.0f);
    EXPECT_LT (m.crushGr, -3.0f);
    EXPECT_NEAR (m.squeezeGr, s.squeezeGr, 0.01f);
    EXPECT_NEAR (m.crushGr, s.crushGr, 0.01f);
}

// The output peak is held until the editor takes it, whatever blocks came after; CLIP lights from
// whichever side reaches 0 dBFS, and a peak below it does not.
TEST (Meters, OutputPeakHoldsUntilTakenAndDecidesClip)
{
    struct Case
    {
        int side;
        float master;
        bool clips;
    };
    const Case cases[] = { { 0, 3.0f, true }, { 1, 3.0f, true }, { 0, -3.0f, false }, { 1, -3.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << (c.side == 0 ? "left" : "right") << ", master " << c.master);
        Host h (kRate);
        h.set ("master", c.master);
        const auto loud = toneOn (c.side == 0, c.side == 1, 12 * kBlock);
        const auto out = h.run (loud, kBlock);
        const auto tail = h.run (constant (2, 6 * kBlock, 0.0f), kBlock); // quieter blocks lower nothing
        const auto r = take (h.processor);

        EXPECT_EQ (r.outPeak[c.side], (float) std::max (peakOf (out[(size_t) c.side]), peakOf (tail[(size_t) c.side])));
        EXPECT_EQ (r.outPeak[1 - c.side], 0.0f);
        EXPECT_EQ (std::max (r.outPeak[0], r.outPeak[1]) >= 1.0f, c.clips);
        // Taken: the next silent block starts from nothing.
        h.run (constant (2, kBlock, 0.0f), kBlock);
        const auto after = take (h.processor);
        EXPECT_LT (std::max (after.outPeak[0], after.outPeak[1]), 1e-6f);
        EXPECT_EQ (std::max (after.inPeak[0], after.inPeak[1]), 0.0f);
    }
}

// After the signal stops the meters fall with it: the input at once, the output with the chain's
// short tail, and both reductions release to nothing rather than holding or snapping back.
TEST (Meters, ReadingsReleaseAfterSilence)
{
    for (int side : { 0, 1 })
    {
        SCOPED_TRACE (side == 0 ? "left" : "right");
        Host h (kRate);
        engageCompressors (h);
        // Faded out over its last 50 ms: an abrupt stop would ring the band filters first.
        auto in = toneOn (side == 0, side == 1, 48 * kBlock);
        const int fade = 2400;
        for (int i = 0; i < fade; ++i)
            in[(size_t) side][in[0].size() - (size_t) fade + (size_t) i] *= (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 1) / fade));
        h.run (in, kBlock);
        const auto loud = take (h.processor);
        ASSERT_LT (loud.squeezeGr, -3.0f);
        ASSERT_LT (loud.crushGr, -3.0f);

        Readings first {}, last {};
        float previous[2] = { loud.squeezeGr, loud.crushGr };
        for (int block = 0; block < 96; ++block) // two seconds of silence
        {
            const auto out = h.run (constant (2, kBlock, 0.0f), kBlock);
            const auto r = take (h.processor);
            EXPECT_EQ (r.inRms[side], 0.0f);
            EXPECT_EQ (r.inPeak[side], 0.0f);
            EXPECT_NEAR (r.outRms[side], rmsOf (out[(size_t) side]), 1e-6);
            // Released a little at a time: never deeper than the block before.
            EXPECT_GE (r.squeezeGr, previous[0]) << "block " << block;
            EXPECT_GE (r.crushGr, previous[1]) << "block " << block;
            previous[0] = r.squeezeGr;
            previous[1] = r.crushGr;
            (block == 0 ? first : last) = r;
        }
        // 21 ms after the fade, most of the reduction is still there; two seconds in, none of it.
        EXPECT_LT (first.squeezeGr, 0.5f * loud.squeezeGr);
        EXPECT_LT (first.crushGr, 0.5f * loud.crushGr);
        EXPECT_GT (last.squeezeGr, -0.05f);
        EXPECT_GT (last.crushGr, -0.05f);
        EXPECT_LT (last.outRms[side], 1e-6f);
    }
}
