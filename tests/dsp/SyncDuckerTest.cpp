#include "MeasureUtil2.h"
#include "SyncDucker.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr double kHostRate = 48000.0;
constexpr double kRate = 2 * kHostRate; // the chain rate PUMP runs at

struct Transport
{
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = true;
};

// Runs PUMP on a constant stereo signal the way the processor does: the host position once per
// host block, then 64-sample calls. The left output is the gain; the right carries half of it.
// `beforeSubBlock` may change settings at any chain-rate sample position.
std::vector<float> gainCurve (orvel::SyncDucker& pump, Transport t, int hostBlock, int numSamples,
                              const std::function<void (int, Transport&)>& beforeSubBlock = {})
{
    std::vector<float> left ((size_t) numSamples, 1.0f), right ((size_t) numSamples, 0.5f);
    const int chainBlock = 2 * hostBlock;
    for (int block = 0; block < numSamples; block += chainBlock)
    {
        pump.setTransport (t.bpm, t.ppq, t.playing);
        for (int pos = block; pos < std::min (numSamples, block + chainBlock); pos += 64)
        {
            if (beforeSubBlock)
                beforeSubBlock (pos, t);
            float* ch[2] = { left.data() + pos, right.data() + pos };
            pump.process (ch, 2, std::min ({ 64, numSamples - pos, block + chainBlock - pos }));
        }
        if (t.playing)
            t.ppq += chainBlock / kRate * t.bpm / 60.0;
    }
    for (int i = 0; i < numSamples; ++i)
        EXPECT_EQ (right[(size_t) i], 0.5f * left[(size_t) i]) << "channels ducked differently at " << i;
    return left;
}

orvel::SyncDucker makePump (double beatsPerCycle, float depth)
{
    orvel::SyncDucker pump;
    pump.prepare (kRate);
    pump.setBeatsPerCycle (beatsPerCycle);
    pump.reset();
    pump.setDepth (depth);
    return pump;
}

// The gain PUMP aims at, recovered from the applied gain by undoing its 2 ms one-pole smoothing.
std::vector<double> aimedGain (const std::vector<float>& g)
{
    const double c = (double) (float) std::exp (-1.0 / (0.002 * kRate));
    std::vector<double> t (g.size(), 1.0);
    for (size_t i = 1; i < g.size(); ++i)
        t[i] = ((double) g[i] - c * g[i - 1]) / (1.0 - c);
    return t;
}

// Fractional sample positions where `x` crosses `level` downwards (falling) or upwards.
std::vector<double> crossings (const std::vector<double>& x, double level, bool falling, size_t from = 1)
{
    std::vector<double> out;
    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
    {
        const double a = x[i - 1] - level, b = x[i] - level;
        if (falling ? (a >= 0.0 && b < 0.0) : (a < 0.0 && b >= 0.0))
            out.push_back ((double) (i - 1) + a / (a - b));
    }
    return out;
}

// The musical intent: the deepest point 12 ms after the note, but 5 % to 35 % into the cycle.
double attackFraction (double bpm, double beats)
{
    return std::clamp (0.012 / (60.0 * beats / bpm), 0.05, 0.35);
}

// Checks every duck from `firstNote` on: the gain is aimed half-way down half-way through the
// attack, half-way up half-way through the release, and back at 1 on the next note.
void expectDucksOnGrid (const std::vector<float>& g, double firstNote, double cycle, double a, double depth, double tolerance = 1.5)
{
    const auto aim = aimedGain (g);
    const double half = 1.0 - 0.5 * depth;
    const auto down = crossings (aim, half, true, (size_t) std::max (1.0, firstNote - 1.0));
    const auto up = crossings (aim, half, false, (size_t) std::max (1.0, firstNote - 1.0));
    const int ducks = (int) ((g.size() - firstNote) / cycle);
    ASSERT_GE (ducks, 3);
    ASSERT_GE ((int) down.size(), ducks);
    ASSERT_GE ((int) up.size(), ducks);
    for (int k = 0; k < ducks; ++k)
    {
        const double note = firstNote + k * cycle;
        EXPECT_NEAR (down[(size_t) k] - note, 0.5 * a * cycle, tolerance) << "duck " << k;
        EXPECT_NEAR (up[(size_t) k] - note, (a + 0.5 * (1.0 - a)) * cycle, tolerance) << "duck " << k;
        const size_t deepest = (size_t) std::lround (note + a * cycle);
        EXPECT_NEAR (aim[deepest], 1.0 - depth, 1e-3) << "duck " << k;
        const size_t next = (size_t) std::lround (note + cycle);
        if (next < aim.size())
            EXPECT_NEAR (aim[next], 1.0, 1e-3) << "duck " << k;
    }
}

struct SyncCase
{
    double bpm;
    double beats; // 1 = 1/4, 0.5 = 1/8, 0.25 = 1/16
    double startPpq;
    int hostBlock;
};

class PumpLocked : public ::testing::TestWithParam<SyncCase>
{
};

TEST_P (PumpLocked, DucksOncePerNoteAtTheHostPosition)
{
    const auto p = GetParam();
    auto pump = makePump (p.beats, 1.0f);
    const double cycle = 60.0 * p.beats / p.bpm * kRate; // samples per duck
    // The first note of the host's grid after the start.
    const double firstNote = (std::ceil (p.startPpq / p.beats) * p.beats - p.startPpq) * 60.0 / p.bpm * kRate;
    const auto g = gainCurve (pump, { p.bpm, p.startPpq, true }, p.hostBlock, (int) (firstNote + 4.5 * cycle));
    expectDucksOnGrid (g, firstNote, cycle, attackFraction (p.bpm, p.beats), 1.0);
}

INSTANTIATE_TEST_SUITE_P (TempoAndNote, PumpLocked,
                          ::testing::Values (SyncCase { 120.0, 1.0, 0.0, 512 },
                                             SyncCase { 120.0, 0.5, 3.37, 512 },
                                             SyncCase { 120.0, 0.25, 17.9, 441 },
                                             SyncCase { 60.0, 1.0, 0.5, 1024 },
                                             SyncCase { 93.5, 0.5, -1.2, 128 }, // pre-roll
                                             SyncCase { 174.0, 0.25, 2.01, 2048 },
                                             SyncCase { 400.0, 0.25, 0.1, 64 }));

struct TempoCase
{
    double hostBpm;
    double effectiveBpm;
    bool playing;
};

class PumpTempo : public ::testing::TestWithParam<TempoCase>
{
};

// Period of the duck, locked or free; running free, tempi out of range or missing are clamped.
TEST_P (PumpTempo, PeriodFollowsTheClampedTempo)
{
    const auto p = GetParam();
    const double beats = 0.25;
    auto pump = makePump (beats, 0.8f);
    const double cycle = 60.0 * beats / p.effectiveBpm * kRate;
    const auto g = gainCurve (pump, { p.hostBpm, 0.0, p.playing }, 256, (int) (5.5 * cycle));
    const auto down = crossings (aimedGain (g), 0.6, true);
    ASSERT_GE (down.size(), 5u);
    EXPECT_NEAR ((down.back() - down.front()) / (double) (down.size() - 1), cycle, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Tempi, PumpTempo,
                          ::testing::Values (TempoCase { 120.0, 120.0, true }, TempoCase { 120.0, 120.0, false },
                                             TempoCase { 137.0, 137.0, false }, TempoCase { 0.0, 120.0, false },
                                             TempoCase { 1.0, 120.0, false }, TempoCase { -3.0, 120.0, false },
                                             TempoCase { 10.0, 20.0, false }, TempoCase { 500.0, 400.0, false }));

TEST (PumpDepth, DeepestGainFollowsTheDepth)
{
    for (float depth : { 1.0f, 0.6f, 0.25f })
    {
        auto pump = makePump (0.5, depth);
        const auto g = gainCurve (pump, { 100.0, 0.25, true }, 512, (int) (2.0 * kRate));
        expectDucksOnGrid (g, 0.25 * 60.0 / 100.0 * kRate, 0.3 * kRate, attackFraction (100.0, 0.5), depth);
    }
}

// Stopping keeps the phase: the ducks go on in the grid the host position had set.
TEST (PumpTransport, StoppingContinuesFromTheLockedPhase)
{
    const double bpm = 128.0, beats = 0.5, startPpq = 0.3;
    auto pump = makePump (beats, 1.0f);
    const int stopAt = 2 * 1024 * 40; // after 40 host blocks of 1024
    const double cycle = 60.0 * beats / bpm * kRate;
    const auto g = gainCurve (pump, { bpm, startPpq, true }, 1024, stopAt + (int) (10 * cycle),
                              [&] (int pos, Transport& t) { t.playing = pos < stopAt; });

    const double firstNote = (std::ceil (startPpq / beats) * beats - startPpq) * 60.0 / bpm * kRate;
    expectDucksOnGrid (g, firstNote, cycle, attackFraction (bpm, beats), 1.0);
}

// Depth 0 lets the gain settle at 1 within milliseconds and pauses the free-running phase.
TEST (PumpTransport, ZeroDepthRecoversAndPausesTheFreePhase)
{
    const double bpm = 120.0, beats = 0.25;
    const double cycle = 60.0 * beats / bpm * kRate; // 12000 samples
    const int offFrom = 64 * 610, offTo = 64 * 922; // on sub-block boundaries, 3040 samples into a duck
    auto pump = makePump (beats, 1.0f);
    const auto g = gainCurve (pump, { bpm, 0.0, false }, 512, offTo + (int) (4 * cycle),
                              [&] (int pos, Transport&) { pump.setDepth (pos >= offFrom && pos < offTo ? 0.0f : 1.0f); });

    const int settled = offFrom + (int) (0.015 * kRate);
    for (int i = settled; i < offTo; ++i)
        ASSERT_GT (g[(size_t) i], 0.999f) << i;

    // The free phase advances one step per sample from its start, so its ducks sit on a grid
    // one sample early; after the pause that grid is shifted by the paused stretch.
    const double a = attackFraction (bpm, beats);
    const std::vector<float> before (g.begin(), g.begin() + offFrom);
    expectDucksOnGrid (before, -1.0, cycle, a, 1.0);
    const int nextNote = (int) (4 * cycle) - 1 + (offTo - offFrom);
    const std::vector<float> after (g.begin() + nextNote - 1000, g.end());
    expectDucksOnGrid (after, 1000.0, cycle, a, 1.0);
}

// Turning PUMP up part-way through a host block still ducks on the host's grid.
TEST (PumpTransport, LockedPhaseHoldsWhenDepthRisesMidBlock)
{
    const double bpm = 120.0, beats = 0.25;
    const double cycle = 60.0 * beats / bpm * kRate;
    const int hostBlock = 4096, onAt = 2 * hostBlock + 4096; // half-way through the second host block
    auto pump = makePump (beats, 0.0f);
    const auto g = gainCurve (pump, { bpm, 0.0, true }, hostBlock, onAt + (int) (5 * cycle),
                              [&] (int pos, Transport&) { pump.setDepth (pos >= onAt ? 1.0f : 0.0f); });
    const double firstFull = std::ceil (onAt / cycle) * cycle;
    const std::vector<float> on (g.begin() + (int) firstFull - 1000, g.end());
    expectDucksOnGrid (on, 1000.0, cycle, attackFraction (bpm, beats), 1.0);
}

TEST (PumpTransport, NonFinitePositionDoesNotPoisonTheGain)
{
    auto pump = makePump (0.5, 1.0f);
    const auto g = gainCurve (pump, { 120.0, std::numeric_limits<double>::quiet_NaN(), true }, 512, 48000);
    EXPECT_TRUE (orvel::test::allFinite (g));
    EXPECT_LT (*std::max_element (g.begin(), g.end()), 1.0f + 1e-6f);
}
} // namespace
