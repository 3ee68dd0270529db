// The whole chain with different signals left and right: each channel comes out processed as itself.
// Most of the chain treats the channels apart; SQUEEZE and CRUSH share one linked gain, OMPF adds the
// same harmonics to both, and BODY MONO mixes the BODY band (and nothing else) to the centre.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <vector>

using namespace orvel::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLength = 36000;
constexpr int kMeasured = 24000; // the last 0.5 s: whole cycles of every tone below
constexpr int kBlock = 480;

// Left: 40 Hz in BODY and 900 Hz in NECK; right: 70 Hz and 1500 Hz.
constexpr double kLeftTones[] = { 40.0, 900.0 };
constexpr double kRightTones[] = { 70.0, 1500.0 };

std::vector<float> voice (const double (&tones)[2], float bodyAmp, float neckAmp)
{
    auto body = makeSignal (1, kLength, kRate, tones[0], bodyAmp)[0];
    const auto neck = makeSignal (1, kLength, kRate, tones[1], neckAmp)[0];
    for (size_t i = 0; i < body.size(); ++i)
        body[i] += neck[i];
    return body;
}

const std::vector<float> kLeft = voice (kLeftTones, 0.5f, 0.2f);
const std::vector<float> kRight = voice (kRightTones, 0.35f, 0.25f);
const std::vector<float> kSilence ((size_t) kLength, 0.0f);

using Settings = std::vector<std::pair<const char*, float>>;

Signal render (const Settings& settings, const std::vector<float>& l, const std::vector<float>& r)
{
    Host h (kRate);
    for (const auto& [id, v] : settings)
        h.set (id, v);
    return h.run ({ l, r }, kBlock);
}

// Amplitude of one tone in the measured stretch, Hann-windowed so that a neighbour's skirt stays
// far below the leakage limit.
double amplitudeOf (const std::vector<float>& x, double freq)
{
    const int from = kLength - kMeasured;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (int i = 0; i < kMeasured; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / kMeasured);
        const double phase = 2.0 * juce::MathConstants<double>::pi * freq * (from + i) / kRate;
        re += w * x[(size_t) (from + i)] * std::cos (phase);
        im += w * x[(size_t) (from + i)] * std::sin (phase);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

double channelDiff (const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, (double) std::abs (a[i] - b[i]));
    return d;
}

double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-12)); }

struct Inputs
{
    const char* what;
    const std::vector<float>& l;
    const std::vector<float>& r;
};
const Inputs kInputs[] = { { "both sounding", kLeft, kRight }, { "left silent", kSilence, kRight }, { "right silent", kLeft, kSilence } };

const std::vector<std::pair<const char*, Settings>> kApartRows = {
    { "defaults", {} },
    { "input trim", { { "inputTrim", 6.0f } } },
    { "low cut", { { "lowCut", 55.0f }, { "xover", 150.0f } } },
    { "crossover", { { "xover", 45.0f }, { "bodyLevel", -12.0f } } },
    { "PUMP", { { "pum", 80.0f }, { "pumSync", 2.0f } } },
    { "BODY tone", { { "bodyTone", 5.0f } } },
    { "GRIT TAPE", { { "gritDrive", 7.0f }, { "gritColor", 0.0f } } },
    { "GRIT TUBE", { { "gritDrive", 7.0f }, { "gritColor", 1.0f } } },
    { "GRIT DRIVE", { { "gritDrive", 7.0f }, { "gritColor", 2.0f } } },
    { "NECK tone", { { "neckTone", -4.0f } } },
    { "band levels", { { "bodyLevel", 4.0f }, { "neckLevel", -9.0f } } },
    { "MIX against a driven wet path", { { "mix", 40.0f }, { "gritDrive", 7.0f } } },
    { "master", { { "master", -7.0f } } },
};
} // namespace

// Each side of the output equals that side of a run with the same signal in both channels: nothing
// of one channel reaches the other, and each keeps its own filter and shaper state.
TEST (Stereo, ChainKeepsTheChannelsApart)
{
    for (const auto& [name, settings] : kApartRows)
    {
        SCOPED_TRACE (name);
        const auto leftAlone = render (settings, kLeft, kLeft), rightAlone = render (settings, kRight, kRight);
        const auto silent = render (settings, kSilence, kSilence);
        for (const auto& [what, l, r] : kInputs)
        {
            SCOPED_TRACE (what);
            const auto out = render (settings, l, r);
            EXPECT_EQ (channelDiff (out[0], (&l == &kSilence ? silent : leftAlone)[0]), 0.0);
            EXPECT_EQ (channelDiff (out[1], (&r == &kSilence ? silent : rightAlone)[1]), 0.0);
        }
    }
}

// The compressors' linked gain moves both channels together, but carries neither channel's signal
// into the other; a silent side stays exactly as silent as with silence on both.
TEST (Stereo, LinkedCompressorsLeakNothingOfTheOtherChannel)
{
    const std::pair<const char*, Settings> rows[] = {
        { "SQUEEZE", { { "squeeze", 10.0f } } },
        { "CRUSH", { { "crushIn", 10.0f } } },
        // Not PUMP: its 2 Hz gain cycle puts sidebands of each tone on the other side's tones.
        { "every module but PUMP, OMPF and BODY MONO",
          { { "squeeze", 8.0f }, { "crushIn", 8.0f }, { "crushOut", 6.0f }, { "gritDrive", 6.0f },
            { "gritColor", 1.0f }, { "mix", 70.0f }, { "lowCut", 30.0f }, { "bodyTone", 3.0f }, { "neckTone", -2.0f },
            { "inputTrim", 3.0f }, { "master", -2.0f } } },
    };
    for (const auto& [name, settings] : rows)
    {
        SCOPED_TRACE (name);
        const auto out = render (settings, kLeft, kRight);
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE (kLeftTones[i]);
            const double ownL = amplitudeOf (out[0], kLeftTones[i]), ownR = amplitudeOf (out[1], kRightTones[i]);
            ASSERT_GT (ownL, 0.02);
            ASSERT_GT (ownR, 0.02);
            EXPECT_LT (toDb (amplitudeOf (out[1], kLeftTones[i]) / ownL), -60.0);
            EXPECT_LT (toDb (amplitudeOf (out[0], kRightTones[i]) / ownR), -60.0);
        }

        const auto silent = render (settings, kSilence, kSilence);
        EXPECT_EQ (channelDiff (render (settings, kLeft, kSilence)[1], silent[1]), 0.0);
        EXPECT_EQ (channelDiff (render (settings, kSilence, kRight)[0], silent[0]), 0.0);
    }
}

// OMPF makes its harmonics from both channels together and adds the same to each.
TEST (Stereo, OmpfAddsTheSameHarmonicsToBothChannels)
{
    for (const auto& [what, l, r] : kInputs)
    {
        SCOPED_TRACE (what);
        const auto plain = render ({}, l, r);
        const auto with = render ({ { "ompf", 10.0f } }, l, r);
        double worst = 0.0, added = 0.0;
        for (size_t i = 0; i < (size_t) kLength; ++i)
        {
            const double addedL = (double) with[0][i] - plain[0][i], addedR = (double) with[1][i] - plain[1][i];
            worst = std::max (worst, std::abs (addedL - addedR));
            added = std::max (added, std::abs (addedL));
        }
        EXPECT_GT (added, 0.02);
        EXPECT_LT (worst, 1e-5);
    }
}

// BODY MONO puts each side's BODY band in the centre: half of it in each channel. What the
// crossover gives NECK stays on its own side, so each tone's share in the other channel is half
// its BODY part, whether it is a bass tone or a high one.
TEST (Stereo, BodyMonoMixesOnlyTheBody)
{
    const auto out = render ({ { "bodyMono", 1.0f } }, kLeft, kRight);
    const auto stereo = render ({}, kLeft, kRight);
    const auto bodyOnly = render ({ { "bodySolo", 1.0f } }, kLeft, kRight);

    for (const auto& [tone, side] : { std::pair { kLeftTones[0], 0 }, std::pair { kRightTones[0], 1 },
                                      std::pair { kLeftTones[1], 0 }, std::pair { kRightTones[1], 1 } })
    {
        SCOPED_TRACE (tone);
        const auto own = (size_t) side, other = (size_t) (1 - side);
        const double whole = amplitudeOf (stereo[own], tone), body = amplitudeOf (bodyOnly[own], tone);
        ASSERT_GT (whole, 0.1);
        EXPECT_LT (amplitudeOf (stereo[other], tone), whole * 1e-4);
        EXPECT_NEAR (amplitudeOf (out[other], tone), 0.5 * body, 0.01 * body + 1e-6);
        EXPECT_NEAR (amplitudeOf (out[own], tone), whole - 0.5 * body, 0.01 * whole);
    }
    // The bass tones are nearly all BODY, the high ones nearly all NECK.
    EXPECT_GT (amplitudeOf (bodyOnly[0], kLeftTones[0]), 0.4);
    EXPECT_LT (amplitudeOf (bodyOnly[1], kRightTones[1]), 1e-3);
}
