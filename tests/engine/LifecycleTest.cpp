// What a host does between runs: prepareToPlay again at another rate or block size, and reset() on stop and
// locate. Afterwards the processor must sound exactly as a fresh one prepared the same way: no filter left
// tuned to the old rate, no tail, envelope, phase or smoother carried over from before.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>

using namespace orvel::test;

namespace
{
// A factory preset (or none) and settings on top of it.
struct Setting
{
    std::string name;
    int preset = -1;
    std::vector<std::pair<const char*, float>> values {};
};

// Every factory preset, and the corners that hold state the presets leave alone: LOW CUT (rate-dependent
// coefficients and glide), the dry path of MIX, BODY MONO, the tilts, power off (the bypass delay line and
// the power fade), and every module driven hard.
std::vector<Setting> settings()
{
    std::vector<Setting> list;
    OrvelAudioProcessor names;
    for (int p = 0; p < names.getNumPrograms(); ++p)
        list.push_back ({ "preset " + names.getProgramName (p).toStdString(), p });
    list.push_back ({ "low cut at 40 Hz", -1, { { "lowCut", 40.0f }, { "xover", 120.0f } } });
    list.push_back ({ "low cut at its top, crossover at its top", -1, { { "lowCut", 100.0f }, { "xover", 200.0f } } });
    list.push_back ({ "everything at its top", -1,
                      { { "inputTrim", 12.0f }, { "xover", 200.0f }, { "squeeze", 10.0f }, { "ompf", 10.0f },
                        { "ompfFocus", 1.0f }, { "pum", 100.0f }, { "pumSync", 2.0f }, { "crushIn", 10.0f },
                        { "crushOut", 10.0f }, { "gritDrive", 10.0f }, { "gritColor", 2.0f }, { "mix", 50.0f },
                        { "bodyMono", 1.0f }, { "lowCut", 100.0f }, { "bodyTone", 6.0f }, { "neckTone", -6.0f },
                        { "master", 12.0f } } });
    list.push_back ({ "lowest crossover, tilts the other way, mostly dry", -1,
                      { { "xover", 30.0f }, { "squeeze", 8.0f }, { "ompf", 7.0f }, { "pum", 60.0f }, { "gritDrive", 8.0f },
                        { "gritColor", 1.0f }, { "mix", 10.0f }, { "bodyTone", -6.0f }, { "neckTone", 6.0f },
                        { "link", 1.0f }, { "bodyLevel", -6.0f } } });
    list.push_back ({ "power off with the chain engaged", 4, { { "bypass", 1.0f }, { "lowCut", 60.0f } } });
    return list;
}

// A whole setting, whatever came before: the preset (Init when none) sets everything but power, which is
// set here.
void apply (Host& h, const Setting& s)
{
    h.processor.setCurrentProgram (std::max (s.preset, 0));
    h.set ("bypass", 0.0f);
    for (const auto& [id, v] : s.values)
        h.set (id, v);
}

// Loud, broadband and low: fills every filter, compressor, ducker and delay line with something to leave behind.
Signal before (double rate, int length)
{
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.25f);
    auto s = makeSignal (2, length, rate, 41.0, 0.9f);
    for (auto& ch : s)
        for (auto& v : ch)
            v += noise (rng);
    return s;
}

// Where the host's instance was before it moved to the setting under test.
const Setting earlier { "earlier", 3, { { "lowCut", 60.0f }, { "mix", 70.0f }, { "master", -6.0f }, { "bodyTone", 3.0f } } };

// The instance as a host leaves it just before prepareToPlay or reset(): it has played `before` with an
// earlier setting, and the setting under test came in a moment ago, so every smoother and fade is on its way.
std::unique_ptr<Host> playedAndMoving (const Setting& s, double rate, int block, int length)
{
    auto h = std::make_unique<Host> (rate, 2, block);
    apply (*h, earlier);
    h->run (before (rate, length), block);
    apply (*h, s);
    h->run (before (rate, 3 * block + 11), block);
    return h;
}

// What is compared: a bass note with an overtone, and a click a little in, so a tail or a filter tuned to
// the wrong rate shows both in the steady part and in the response.
Signal after (double rate)
{
    const int length = (int) (0.25 * rate);
    auto s = makeSignal (2, length, rate, 55.0, 0.4f);
    const auto upper = makeSignal (2, length, rate, 330.0, 0.15f);
    for (size_t ch = 0; ch < s.size(); ++ch)
        for (size_t i = 0; i < s[ch].size(); ++i)
            s[ch][i] += upper[ch][i];
    s[0][(size_t) (0.1 * rate)] += 0.8f;
    return s;
}

// Runs `after` with automation a little in (on a block boundary), the same for both instances, so the
// smoothers, ramps and the control tick's grid count too, not only the settled chain.
Signal runAfter (Host& h, int block)
{
    const auto in = after (h.rate);
    const int at = block * (int) std::ceil (0.05 * h.rate / block);
    const auto [first, second] = splitAt (in, at);
    auto out = h.run (first, block);
    h.set ("master", -4.0f);
    h.set ("xover", 150.0f);
    h.set ("pum", 40.0f);
    const auto rest = h.run (second, block);
    for (size_t ch = 0; ch < out.size(); ++ch)
        out[ch].insert (out[ch].end(), rest[ch].begin(), rest[ch].end());
    return out;
}

// The output of a fresh instance prepared at `rate`, blocks of `block`.
Signal fresh (const Setting& s, double rate, int block)
{
    Host h (rate, 2, block);
    apply (h, s);
    return runAfter (h, block);
}

// Where two outputs first part, for the message.
std::string firstDifference (const Signal& a, const Signal& b)
{
    for (size_t i = 0; i < a[0].size(); ++i)
        for (size_t ch = 0; ch < a.size(); ++ch)
            if (a[ch][i] != b[ch][i])
            {
                std::ostringstream os;
                os << std::setprecision (9) << "first differs at sample " << i << " of channel " << ch << ": " << a[ch][i]
                   << " instead of " << b[ch][i] << "; largest difference " << maxAbsDiff (a, b);
                return os.str();
            }
    return "identical";
}

struct HostRun
{
    double rate;
    int block;
};
} // namespace

// A host moving the session to another rate or block size prepares again without a new instance.
TEST (Lifecycle, PreparingAgainSoundsAsAFreshInstance)
{
    // Up and down in rate, the same rate with a new block size, and blocks shorter and longer than the
    // 32-sample control tick, some no divisor of it, so the old run may end part-way through a tick.
    const std::pair<HostRun, HostRun> moves[] = {
        { { 44100.0, 512 }, { 96000.0, 512 } },
        { { 96000.0, 256 }, { 44100.0, 1024 } },
        { { 48000.0, 100 }, { 192000.0, 37 } },
        { { 88200.0, 7 }, { 48000.0, 480 } },
        { { 48000.0, 512 }, { 48000.0, 64 } },
    };
    for (const auto& s : settings())
        for (const auto& [from, to] : moves)
        {
            SCOPED_TRACE (s.name + ": " + std::to_string ((int) from.rate) + " Hz, blocks of " + std::to_string (from.block)
                          + " -> " + std::to_string ((int) to.rate) + " Hz, blocks of " + std::to_string (to.block));
            const auto h = playedAndMoving (s, from.rate, from.block, (int) (0.2 * from.rate));
            h->processor.setRateAndBufferSizeDetails (to.rate, to.block);
            h->processor.prepareToPlay (to.rate, to.block);
            h->rate = to.rate;
            const auto out = runAfter (*h, to.block);
            const auto expected = fresh (s, to.rate, to.block);
            ASSERT_TRUE (out == expected) << firstDifference (out, expected);
        }
}

// Stop and locate: the host calls reset() and goes on with other audio at the same rate.
TEST (Lifecycle, ResetSoundsAsAFreshInstance)
{
    // Blocks no divisor of the 32-sample control tick leave the run before part-way through one.
    const HostRun runs[] = { { 44100.0, 512 }, { 96000.0, 100 }, { 48000.0, 1 }, { 192000.0, 2048 } };
    for (const auto& s : settings())
        for (const auto& r : runs)
        {
            SCOPED_TRACE (s.name + ": " + std::to_string ((int) r.rate) + " Hz, blocks of " + std::to_string (r.block));
            const auto h = playedAndMoving (s, r.rate, r.block, (int) (0.2 * r.rate));
            h->processor.reset();
            const auto out = runAfter (*h, r.block);
            const auto expected = fresh (s, r.rate, r.block);
            ASSERT_TRUE (out == expected) << firstDifference (out, expected);
        }
}

// LOW CUT measured where a host moves it: after preparing at another rate, each cutoff is still 3 dB down at
// its own frequency, against the same chain with LOW CUT off.
TEST (Lifecycle, LowCutKeepsItsFrequencyWhenTheRateChanges)
{
    const std::pair<double, double> moves[] = { { 44100.0, 96000.0 }, { 96000.0, 44100.0 }, { 48000.0, 192000.0 },
                                                { 192000.0, 48000.0 } };
    // The cutoff and a crossover that lets it stand (it is kept an octave below the crossover).
    const std::pair<float, float> cutoffs[] = { { 40.0f, 120.0f }, { 100.0f, 200.0f } };
    for (const auto& [from, to] : moves)
        for (const auto& [cutoff, xover] : cutoffs)
        {
            SCOPED_TRACE (std::to_string ((int) from) + " -> " + std::to_string ((int) to) + " Hz, low cut at "
                          + std::to_string ((int) cutoff) + " Hz");
            // Two seconds of the tone at the cutoff; its level is read over the last half.
            const auto tone = makeSignal (2, (int) (2.0 * to), to, cutoff, 0.25f);
            const int window = (int) (0.5 * to);
            // Copies of the bindings: C++17 lambdas cannot capture structured bindings (Clang refuses).
            auto levelAt = [&, from = from, to = to, cutoff = cutoff, xover = xover] (float lowCut)
            {
                Host h (from, 2, 512);
                for (auto id : { "bypassSqueeze", "bypassOmpf", "bypassPum", "bypassCrush", "bypassGrit" })
                    h.set (id, 1.0f);
                h.set ("xover", xover);
                h.set ("lowCut", lowCut);
                h.run (makeSignal (2, (int) (0.1 * from), from, 30.0, 0.5f), 512);
                h.processor.setRateAndBufferSizeDetails (to, 512);
                h.processor.prepareToPlay (to, 512);
                return toneAmplitude (h.run (tone, 512), cutoff, to, window);
            };
            const double db = 20.0 * std::log10 (levelAt (cutoff) / levelAt (19.0f));
            EXPECT_NEAR (db, -3.01, 0.3);
        }
}
