// The control rules of the chain, heard in the output: the power fade, the band gains with their
// mutes, solos and LINK, the switches' behaviour at exactly 0.5, and the dry path's restart.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <optional>

using namespace orvel::test;

namespace
{
double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-12)); }
} // namespace

// The power fade starts at the first tick after the change and is a straight line over the
// power smoother's 68 ticks (44.1 kHz) from the processed signal to the delayed input.
TEST (ChainRules, PowerFadeIsLinearFromTheNextTick)
{
    for (int intoTick : { 0, 16 })
    {
        SCOPED_TRACE (intoTick);
        Host h (44100.0);
        h.set ("master", -12.0f); // so processed and bypassed DC differ
        const int warm = 32 * 200 + intoTick;
        const auto in = constant (2, warm + 4000, 0.25f);
        const auto [first, second] = splitAt (in, warm);
        const float processed = h.run (first, 16)[0].back();
        ASSERT_NEAR (processed, 0.25f * std::pow (10.0f, -12.0f / 20.0f), 1e-4f);

        h.set ("bypass", 1.0f);
        const auto out = h.run (second, 16);
        const int start = intoTick == 0 ? 0 : 32 - intoTick, steps = 68 * 32;
        for (int i = 0; i < 4000; ++i)
        {
            const double faded = juce::jlimit (0.0, 1.0, (i - start + 1) / (double) steps);
            ASSERT_NEAR (out[0][(size_t) i], processed + (0.25 - processed) * faded, 1e-5) << "sample " << i;
        }
    }
}

// Each band's level in the output, against a processor left at its defaults: BODY carries a
// 20 Hz tone and NECK an 8 kHz one, far from a 200 Hz crossover.
TEST (ChainRules, MuteSoloAndLinkSetTheBandGains)
{
    struct Step { const char* id; float value; };
    struct Case
    {
        const char* name;
        std::vector<Step> steps; // in order; LINK captures its anchors when it goes on
        std::optional<double> bodyDb, neckDb; // empty: silent
    };
    const Case cases[] = {
        { "levels", { { "bodyLevel", -6.0f }, { "neckLevel", 3.0f } }, -6.0, 3.0 },
        { "lowest level is still heard", { { "bodyLevel", -24.0f } }, -24.0, 0.0 },
        { "body mute", { { "bodyMute", 1.0f } }, std::nullopt, 0.0 },
        { "body solo", { { "bodySolo", 1.0f } }, 0.0, std::nullopt },
        { "neck solo", { { "neckSolo", 1.0f }, { "neckLevel", -4.0f } }, std::nullopt, -4.0 },
        { "both solos", { { "bodySolo", 1.0f }, { "neckSolo", 1.0f } }, 0.0, 0.0 },
        { "a mute wins over a solo", { { "bodySolo", 1.0f }, { "bodyMute", 1.0f } }, std::nullopt, std::nullopt },
        { "link: each follows the other's move",
          { { "neckLevel", -3.0f }, { "link", 1.0f }, { "bodyLevel", 2.0f } }, 2.0, -1.0 },
        { "link: both moved", { { "link", 1.0f }, { "bodyLevel", 3.0f }, { "neckLevel", -2.0f } }, 1.0, 1.0 },
        { "link clamps at +12", { { "neckLevel", 6.0f }, { "link", 1.0f }, { "bodyLevel", 10.0f } }, 10.0, 12.0 },
        { "link clamps at -24", { { "neckLevel", -20.0f }, { "link", 1.0f }, { "bodyLevel", -10.0f } }, -10.0, -24.0 },
        { "link off: own levels", { { "link", 1.0f }, { "bodyLevel", 3.0f }, { "link", 0.0f } }, 3.0, 0.0 },
    };

    const double rate = 48000.0;
    const int length = 24000, measured = 12000; // the last five cycles of 20 Hz
    auto in = makeSignal (2, length, rate, 20.0, 0.3f);
    const auto neckTone = makeSignal (2, length, rate, 8000.0, 0.1f);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) length; ++i)
            in[ch][i] += neckTone[ch][i];

    const auto levels = [&] (const std::vector<Step>& steps)
    {
        Host h (rate);
        h.set ("xover", 200.0f);
        for (const auto& s : steps)
            h.set (s.id, s.value);
        const auto out = h.run (in, 480);
        return std::pair { toneAmplitude (out, 20.0, rate, measured), toneAmplitude (out, 8000.0, rate, measured) };
    };
    const auto [body0, neck0] = levels ({});
    ASSERT_GT (body0, 0.25);
    ASSERT_GT (neck0, 0.08);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto [body, neck] = levels (c.steps);
        for (const auto& [measuredDb, expected] : { std::pair { toDb (body / body0), c.bodyDb },
                                                    std::pair { toDb (neck / neck0), c.neckDb } })
        {
            if (expected.has_value())
                EXPECT_NEAR (measuredDb, *expected, 0.05);
            else
                EXPECT_LT (measuredDb, -60.0);
        }
    }
}

// A switch set to exactly 0.5 sounds exactly like one side of it: the four module switches stay
// on, GRIT is bypassed, a mute is engaged, a solo is not, LINK and BODY MONO are off.
TEST (ChainRules, SwitchesAtExactlyHalfFollowTheirTieRule)
{
    struct Case { const char* id; float sameAs; };
    const Case cases[] = {
        { "bypassSqueeze", 0.0f }, { "bypassOmpf", 0.0f }, { "bypassPum", 0.0f }, { "bypassCrush", 0.0f },
        { "bypassGrit", 1.0f }, { "bodyMute", 1.0f }, { "neckMute", 1.0f }, { "bodySolo", 0.0f },
        { "neckSolo", 0.0f }, { "link", 0.0f }, { "bodyMono", 0.0f },
    };
    const auto in = makeSignal (2, 12000, 48000.0, 70.0, 0.6f); // channels differ in phase
    const auto run = [&] (const char* id, float value)
    {
        Host h;
        for (const auto& [other, v] : { std::pair { "squeeze", 10.0f }, { "ompf", 10.0f }, { "pum", 100.0f },
                                        { "crushIn", 10.0f }, { "gritDrive", 8.0f }, { "xover", 150.0f } })
            h.set (other, v);
        h.set (id, value);
        h.set ("bodyLevel", 6.0f); // after LINK, so that a linked NECK would follow
        return h.run (in, 256);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto half = run (c.id, 0.5f);
        EXPECT_EQ (maxAbsDiff (half, run (c.id, c.sameAs)), 0.0);
        EXPECT_GT (maxAbsDiff (half, run (c.id, 1.0f - c.sameAs)), 1e-3); // the switch does matter here
    }
}

// MIX returning below 100 % after the dry path idled restarts it from silence: the output then
// matches a processor whose dry path never ran before.
TEST (ChainRules, DryPathRestartsFromSilence)
{
    const double rate = 48000.0;
    const int part = 14400; // 0.3 s: long enough for MIX to reach 100 % and rest
    auto in = makeSignal (2, 3 * part, rate, 90.0, 0.4f);
    const auto highs = makeSignal (2, 3 * part, rate, 1700.0, 0.2f);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i)
            in[ch][i] += highs[ch][i];
    const auto [first, rest] = splitAt (in, part);
    const auto [second, third] = splitAt (rest, part);

    Host used (rate), fresh (rate);
    used.set ("mix", 60.0f);
    used.run (first, 480);
    fresh.run (first, 480);
    used.set ("mix", 100.0f);
    used.run (second, 480);
    fresh.run (second, 480);

    used.set ("mix", 60.0f);
    fresh.set ("mix", 60.0f);
    const auto a = used.run (third, 480);
    const auto b = fresh.run (third, 480);
    EXPECT_EQ (maxAbsDiff (a, b), 0.0);
}

// The CRUSH reading measures what the compressor does to the NECK band.
TEST (ChainRules, CrushReadingDeepensWithItsInputDrive)
{
    const auto reading = [] (float crushIn)
    {
        Host h;
        h.set ("crushIn", crushIn);
        h.run (makeSignal (2, 24000, 48000.0, 400.0, 0.5f), 480);
        return h.processor.crushGrDb.load();
    };
    const float gentle = reading (0.0f), hard = reading (10.0f);
    EXPECT_LT (hard, -3.0f);
    EXPECT_LT (hard, gentle - 6.0f);
}
