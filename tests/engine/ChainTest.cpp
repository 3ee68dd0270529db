/*
 * Drives the whole processor block by block and compares its output with a computed expectation or
 * with a second processor that is set up differently. In most tests the parameters are set, a
 * warm-up stretch is run, one parameter is changed, and the rest of the same signal is run through
 * the same host, so filter and smoother states carry over. Changes take effect on a 32-sample
 * tick, which is why many lengths are multiples of 32. Comparisons between hosts need both to
 * receive the same samples in the same order. The pump test at the end calls processBlock itself,
 * because the transport has to move between blocks.
 */
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <limits>
#include <random>

using namespace orvel::test;

namespace
{
// Leaves the power and module switches alone, so a "bypass" set before the call stays in force.
// The values are targets: unless prepareToPlay follows, the first run still contains the glides
// towards them.
void engageEverything (Host& h)
{
    const std::pair<const char*, float> settings[] = {
        { "squeeze", 6.0f }, { "ompf", 5.0f }, { "pum", 50.0f }, { "crushIn", 6.0f }, { "crushOut", 6.0f },
        { "gritDrive", 6.0f }, { "gritColor", 1.0f }, { "mix", 60.0f }, { "bodyMono", 1.0f }, { "lowCut", 40.0f },
        { "bodyTone", 3.0f }, { "neckTone", -2.0f }, { "xover", 120.0f }, { "inputTrim", 3.0f }, { "master", -2.0f },
    };
    for (const auto& [id, v] : settings)
        h.set (id, v);
}

void bypassAllModules (Host& h)
{
    for (auto id : { "bypassSqueeze", "bypassOmpf", "bypassPum", "bypassCrush", "bypassGrit" })
        h.set (id, 1.0f);
}

// The two tones fall on either side of the 120 Hz crossover that engageEverything sets, so both
// bands get signal. Their peaks sum to at most 0.55, well below the input limit of 32.
Signal bassLike (int channels, int length, double rate)
{
    auto s = makeSignal (channels, length, rate, 55.0, 0.4f);
    auto upper = makeSignal (channels, length, rate, 330.0, 0.15f);
    for (size_t ch = 0; ch < s.size(); ++ch)
        for (size_t i = 0; i < s[ch].size(); ++i)
            s[ch][i] += upper[ch][i];
    return s;
}
} // namespace

TEST (Chain, ReportsSevenSamplesAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        Host h (rate);
        EXPECT_EQ (h.processor.getLatencySamples(), 7) << rate;
        EXPECT_DOUBLE_EQ (h.processor.sampleRate.load(), rate);
    }
}

TEST (Chain, PowerOffIsTheCleanInputDelayedByTheLatency)
{
    Host h (44100.0);
    h.set ("bypass", 1.0f);
    engageEverything (h); // nothing of the chain may leak through
    // Preparing again after the settings makes the processor start out already bypassed. Without
    // it the power fade would run through the first samples, and the exact comparison from sample
    // 0 would fail.
    h.processor.prepareToPlay (44100.0, 512);

    std::mt19937 rng (7);
    // The range goes beyond 32 on purpose, so that the clamp in the bypassed path is exercised
    // too: an input of 36 has to come out as 32.
    std::uniform_real_distribution<float> dist (-40.0f, 40.0f);
    auto in = constant (2, 3000, 0.0f);
    for (auto& ch : in)
        for (auto& v : ch)
            v = dist (rng);
    in[0][100] = std::numeric_limits<float>::quiet_NaN();
    in[1][200] = std::numeric_limits<float>::infinity();

    const auto out = h.run (in, 256);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i)
        {
            float expected = 0.0f;
            // The first seven outputs come from an empty delay line and must be exactly zero;
            // sample 7 is the first to carry input, namely sample 0.
            if (i >= 7)
            {
                const float x = in[ch][i - 7];
                expected = std::isfinite (x) ? juce::jlimit (-32.0f, 32.0f, x) : 0.0f;
            }
            ASSERT_EQ (out[ch][i], expected) << "channel " << ch << " sample " << i;
        }
}

// One host gets the bad samples, the other gets what cleaning should turn them into: 0 for NaN and
// the infinities, 32 or -32 for the huge finite values. An exact match shows that no filter or
// detector saw the raw value, since its state would otherwise differ long afterwards.
TEST (Chain, BadSamplesAreCleanedBeforeAnyFilter)
{
    const int length = 20000;
    auto dirty = bassLike (2, length, 48000.0);
    auto clean = dirty;
    const std::pair<size_t, float> bad[] = { { 1000, std::numeric_limits<float>::quiet_NaN() },
                                             { 1001, std::numeric_limits<float>::infinity() },
                                             { 5000, -std::numeric_limits<float>::infinity() },
                                             { 9000, 1.0e30f },
                                             { 9001, -1.0e30f } };
    for (const auto& [at, v] : bad)
        for (int ch = 0; ch < 2; ++ch)
        {
            dirty[(size_t) ch][at] = v;
            clean[(size_t) ch][at] = std::isfinite (v) ? juce::jlimit (-32.0f, 32.0f, v) : 0.0f;
        }

    Host a, b;
    engageEverything (a);
    engageEverything (b);
    const auto fromDirty = a.run (dirty, 512);
    const auto fromClean = b.run (clean, 512);
    EXPECT_TRUE (allFinite (fromDirty));
    EXPECT_EQ (maxAbsDiff (fromDirty, fromClean), 0.0);
}

TEST (Chain, HostBlockSizeDoesNotChangeTheOutput)
{
    const int length = 24000;
    const auto in = bassLike (2, length, 48000.0);
    Host reference (48000.0, 2, 512);
    engageEverything (reference);
    const auto expected = reference.run (in, length); // one long block, far above the prepared size

    // These lengths sit below, at and just above one tick, are no multiple of it (100, 1000,
    // 5000), or exceed the prepared 512 samples, so that both tick splitting and block splitting
    // are covered.
    for (int block : { 1, 31, 32, 33, 100, 1000, 4096, 5000 })
    {
        Host h (48000.0, 2, 512);
        engageEverything (h);
        const auto out = h.run (in, block);
        EXPECT_LE (maxAbsDiff (out, expected), 1e-6) << "block " << block;
    }
}

TEST (Chain, TickFallsEvery32SamplesAcrossBlocks)
{
    Host h;
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    juce::MidiBuffer midi;
    int total = 0;
    // The running totals are 1, 32, 65, 165, 172, 236 and 256, so the expected positions are 1, 0,
    // 1, 5, 12, 12 and 0. The tick is thus reached exactly at a block's end, and also crossed
    // several times within one block.
    for (int n : { 1, 31, 33, 100, 7, 64, 20 })
    {
        buffer.setSize (2, n, false, false, true);
        h.processor.processBlock (buffer, midi);
        total += n;
        EXPECT_EQ (h.processor.getTickPosition(), total % 32) << "after " << total;
    }
}

// A change is picked up at the next tick and fades linearly over the smoother's step count.
TEST (Chain, MasterAndPowerFadeOverTheirStepCounts)
{
    struct Case
    {
        const char* id;
        float to;
        double endGain; // output relative to the input at the end of the fade
    };
    const Case cases[] = { { "master", -12.0f, std::pow (10.0, -12.0 / 20.0) }, { "master", 6.0f, std::pow (10.0, 6.0 / 20.0) } };
    for (const auto& c : cases)
    {
        Host h (44100.0);
        // A whole number of ticks, so the change made after the warm-up is read at sample 0 of the
        // second part and the ramp needs no offset.
        const int warm = 32 * 200;
        auto in = constant (2, warm + 4000, 0.25f);
        const auto [first, second] = splitAt (in, warm);
        const auto settled = h.run (first, 64);
        const float unity = settled[0].back();
        ASSERT_NEAR (unity, 0.25f, 1e-3f);

        h.set (c.id, c.to);
        const auto out = h.run (second, 64);
        const int steps = 68 * 32; // 50 ms of ticks at 44.1 kHz
        const double g1 = c.endGain;
        double largestStep = 0.0;
        for (int i = 0; i < steps; ++i)
        {
            // The first sample after the change has already moved by one step, hence i + 1: sample
            // 0 is 1/2176 of the way and sample 2175 has arrived.
            const double expected = unity * (1.0 + (g1 - 1.0) * (i + 1) / steps);
            ASSERT_NEAR (out[0][(size_t) i], expected, 1e-4) << c.id << " sample " << i;
            if (i > 0)
                largestStep = std::max (largestStep, (double) std::abs (out[0][(size_t) i] - out[0][(size_t) i - 1]));
        }
        EXPECT_NEAR (out[0][(size_t) steps + 100], unity * g1, 1e-4);
        // An even ramp to -12 dB moves about 0.187 / 2176 = 0.000086 per sample. The factor 1.5
        // leaves room for rounding but fails a gain that jumps once per tick, which would be 32
        // times as large.
        EXPECT_LE (largestStep, std::abs (g1 - 1.0) * unity / steps * 1.5);
    }
}

TEST (Chain, PowerCrossfadesToTheDelayedInput)
{
    Host h (44100.0);
    engageEverything (h);
    const int warm = 32 * 100;
    const auto in = bassLike (2, warm + 6000, 44100.0);
    const auto [first, second] = splitAt (in, warm);
    h.run (first, 128);
    h.set ("bypass", 1.0f);
    const auto out = h.run (second, 128);
    const int fade = 68 * 32;
    // After the fade the output is exactly the input, 7 samples late.
    for (int i = fade + 32; i < (int) second[0].size(); ++i)
        ASSERT_EQ (out[0][(size_t) i], in[0][(size_t) (warm + i - 7)]) << i;
    // During it, no step bigger than the signal itself moves.
    double largest = 0.0;
    for (int i = 1; i < fade; ++i)
        largest = std::max (largest, (double) std::abs (out[0][(size_t) i] - out[0][(size_t) i - 1]));
    EXPECT_LT (largest, 0.1);
}

// A module switch fades over 6 ticks at 44.1 kHz; the module keeps running, so afterwards the
// output equals a processor that had the module off from the start.
TEST (Chain, ModuleSwitchFadesAndThenMatchesTheSwitchedOffChain)
{
    for (auto [amountId, amount, switchId] : { std::tuple { "squeeze", 10.0f, "bypassSqueeze" },
                                                std::tuple { "ompf", 10.0f, "bypassOmpf" },
                                                std::tuple { "crushIn", 10.0f, "bypassCrush" } })
    {
        SCOPED_TRACE (switchId);
        const int warm = 32 * 300;
        const auto in = makeSignal (2, warm + 8000, 44100.0, 60.0, 0.8f);
        const auto [first, second] = splitAt (in, warm);
        // The three hosts share the same warm-up. alwaysOn gives the output before the switch
        // acts, alwaysOff the output it has to end on.
        Host switching (44100.0), alwaysOn (44100.0), alwaysOff (44100.0);
        for (auto* h : { &switching, &alwaysOn, &alwaysOff })
            h->set (amountId, amount);
        alwaysOff.set (switchId, 1.0f);
        for (auto* h : { &switching, &alwaysOn, &alwaysOff })
            h->run (first, 256);

        switching.set (switchId, 1.0f);
        const auto out = switching.run (second, 256);
        const auto on = alwaysOn.run (second, 256);
        const auto off = alwaysOff.run (second, 256);

        // Nothing moves before the tick that reads the switch.
        EXPECT_EQ (out[0][0], on[0][0]);
        // The module's effect fades within 192 samples (plus the chain's filter memory).
        EXPECT_GT (maxAbsDiff (on, off, 1000), 1e-3) << "the module must do something for this test to mean anything";
        // Skips the 6 * 32 = 192 samples of the fade and 400 more for later filters to forget the
        // difference.
        EXPECT_LT (maxAbsDiff (out, off, 192 + 400), 1e-4);
    }
}

TEST (Chain, MuteFadesInsteadOfStepping)
{
    Host h (44100.0), muted (44100.0);
    muted.set ("bodyMute", 1.0f);
    const int warm = 32 * 100;
    const auto in = makeSignal (2, warm + 6000, 44100.0, 50.0, 0.5f);
    const auto [first, second] = splitAt (in, warm);
    h.run (first, 32);
    muted.run (first, 32);
    h.set ("bodyMute", 1.0f);
    const auto out = h.run (second, 32);
    const auto reference = muted.run (second, 32);
    // 50 Hz lives mostly in BODY: the level falls gradually over about 50 ms to what NECK alone passes.
    const double full = rmsOf (out[0], 0, 441), end = rmsOf (reference[0], 3000, 4000);
    EXPECT_GT (full, 0.3);
    // 441 samples are half a cycle of 50 Hz, which has the same RMS as a whole one, so the short
    // window does not depend on phase. It lies roughly halfway through the 2176-sample fade, where
    // the level must be clearly below the start and clearly above the end.
    const double middle = rmsOf (out[0], 1000, 1441);
    EXPECT_GT (middle, end * 1.5);
    EXPECT_LT (middle, full * 0.8);
    EXPECT_LT (maxAbsDiff (out, reference, 2176 + 500), 1e-4);
}

// With all modules bypassed the wet path still has its delay and filters, so a null shows that the
// dry path matches it in time and phase. The RMS check keeps two silent outputs from passing.
TEST (Chain, MixAtZeroNullsAgainstTheNeutralWetPath)
{
    const auto in = bassLike (2, 30000, 48000.0);
    Host wet, dry;
    for (auto* h : { &wet, &dry })
    {
        bypassAllModules (*h);
        h->processor.prepareToPlay (48000.0, 512);
    }
    dry.set ("mix", 0.0f);
    // Prepared once more so that MIX starts at 0 instead of gliding down from its default during
    // the comparison.
    dry.processor.prepareToPlay (48000.0, 512);
    const auto a = wet.run (in, 512);
    const auto b = dry.run (in, 512);
    EXPECT_LE (maxAbsDiff (a, b), 1e-5);
    EXPECT_GT (rmsOf (b[0]), 0.2);
}

TEST (Chain, MonoAndStereoLayoutsRun)
{
    for (int channels : { 1, 2 })
    {
        Host h (48000.0, channels);
        engageEverything (h);
        const auto out = h.run (bassLike (channels, 20000, 48000.0), 480);
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (rmsOf (out[0], 10000), 0.05) << channels;
    }
}

TEST (Chain, MetersReadingsAndRings)
{
    Host h;
    h.set ("inputTrim", -6.0f);
    h.set ("squeeze", 10.0f);
    h.set ("bypassSqueeze", 1.0f); // switched off, still measuring
    h.set ("bodyMute", 1.0f);
    auto in = makeSignal (2, 48000, 48000.0, 48.0, 0.8f); // whole cycles per 1000-sample block
    h.run (in, 1000);

    const double trim = std::pow (10.0, -6.0 / 20.0);
    EXPECT_NEAR (h.processor.inputLevel.rmsL.load(), 0.8 * trim / std::sqrt (2.0), 0.01);
    // The peak is taken with an exchange, as a reader that resets it would do, so the next load
    // must see 0 until another block is processed.
    EXPECT_NEAR (h.processor.inputLevel.peakL.exchange (0.0f), 0.8 * trim, 0.01);
    EXPECT_EQ (h.processor.inputLevel.peakL.load(), 0.0f);
    EXPECT_LT (h.processor.squeezeGrDb.load(), -1.0f);

    // BODY is muted, so its ring holds silence while NECK's holds what passed above the crossover.
    double body = 0.0;
    for (float v : h.processor.bodyRing.data)
        body = std::max (body, (double) std::abs (v));
    EXPECT_LT (body, 1e-6);
    // The index wraps at 32768, so after 48000 samples it stands at 48000 - 32768 = 15232.
    EXPECT_EQ (h.processor.bodyRing.writeIndex.load(), 48000 & 32767);

    h.set ("bodyMute", 0.0f);
    // Another 48000 samples overwrite the ring completely, so neither the muted silence nor the
    // unmute fade is left in the part scanned below.
    h.run (in, 1000);
    double bodyLevel = 0.0, neckLevel = 0.0;
    for (int i = 0; i < 16384; ++i)
    {
        bodyLevel = std::max (bodyLevel, (double) std::abs (h.processor.bodyRing.data[i]));
        neckLevel = std::max (neckLevel, (double) std::abs (h.processor.neckRing.data[i]));
    }
    EXPECT_NEAR (bodyLevel, 0.8 * trim, 0.1);
    EXPECT_LT (neckLevel, bodyLevel * 0.3);
    // Output meter follows the muted-then-unmuted chain; right mirrors left for identical channels.
    EXPECT_GT (h.processor.outputLevel.rmsR.load(), 0.1f);
}

namespace
{
// Runs DC through PUMP at full depth with the transport advancing per block; returns the index of the
// deepest duck within the last beat.
int deepestDuckInLastBeat (double startPpq)
{
    Host h;
    h.set ("pum", 100.0f);
    h.set ("xover", 200.0f);
    PlayingTransport transport;
    transport.ppq = startPpq;
    h.processor.setPlayHead (&transport);

    const int block = 480, beat = 24000, beats = 4;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int pos = 0; pos < beat * beats; pos += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, block);
        h.processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        // Advances by 480 / 48000 * 120 / 60 = 0.02 beats a block, so 50 blocks make up the
        // 24000-sample beat.
        transport.ppq += block / transport.rate * transport.bpm / 60.0;
    }
    // The transport is declared after the host and is destroyed first, so the processor must let
    // go of the pointer here.
    h.processor.setPlayHead (nullptr);
    const auto last = out.begin() + beat * (beats - 1);
    return (int) (std::min_element (last, out.end()) - last);
}
} // namespace

// While the host plays, the duck follows the host's beat position, not the start of playback.
TEST (Chain, PumpLocksToTheHostPosition)
{
    const int onTheBeat = deepestDuckInLastBeat (0.0);
    const int halfBeatLater = deepestDuckInLastBeat (0.5);
    // Starting half a beat in moves the duck by 12000 samples, in either direction within the
    // beat. Adding 24000 keeps the remainder positive: 1000 against 13000 gives 12000, not -12000.
    // Delay common to both runs cancels out.
    const int shift = (onTheBeat - halfBeatLater + 24000) % 24000;
    EXPECT_NEAR (shift, 12000, 48) << onTheBeat << " vs " << halfBeatLater;
}
