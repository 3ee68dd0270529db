// Every continuous control, thrown from one end of its range to the other mid-render, must glide:
// the change it makes to the output may not arrive all at once.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <vector>

using namespace orvel::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kWarm = 14400;   // 0.3 s: PUMP's host position is 0.6 beats in at the jump
constexpr int kAfter = 9000;   // up to just before the next beat, so PUMP's own duck stays out of it
constexpr int kLead = 2400;    // still before the jump: more than a cycle of the lowest tone

struct Setting
{
    const char* id;
    float value;
};

struct GlideCase
{
    const char* id;
    float from, to;
    double toneHz;                 // a whole number of samples per cycle at 48 kHz
    std::vector<Setting> engage;   // what makes the control audible on this tone
};

// The difference's level in a sliding window of one tone cycle: exactly steady for any steady
// difference, harmonics included, so only the control's own movement shows.
std::vector<double> cycleLevel (const std::vector<double>& d, int period)
{
    std::vector<double> level;
    double sum = 0.0;
    for (size_t i = 0; i < d.size(); ++i)
    {
        sum += d[i] * d[i];
        if (i >= (size_t) period)
            sum -= d[i - (size_t) period] * d[i - (size_t) period];
        if (i + 1 >= (size_t) period)
            level.push_back (std::sqrt (std::max (sum, 0.0) / period));
    }
    return level;
}

// The largest part of the whole change that happens within one tone cycle. A step (or a ramp of
// a few samples) puts all of it in one cycle; a 50 ms glide spreads it over many.
double largestChangeInOneCycle (const std::vector<double>& d, int period)
{
    const auto level = cycleLevel (d, period);
    double top = 0.0, change = 0.0;
    for (size_t i = 0; i < level.size(); ++i)
    {
        top = std::max (top, level[i]);
        if (i >= (size_t) period)
            change = std::max (change, std::abs (level[i] - level[i - (size_t) period]));
    }
    return top > 0.0 ? change / top : 0.0;
}

// Runs with the host playing from position 0 at 120 BPM, so PUMP sits at a known place in its cycle.
struct PlayingHost
{
    Host host { kRate, 2, kBlock };
    PlayingTransport transport;

    PlayingHost() { host.processor.setPlayHead (&transport); }
    ~PlayingHost() { host.processor.setPlayHead (nullptr); }

    Signal run (const Signal& in)
    {
        Signal out = in;
        const int length = (int) in[0].size();
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < length; pos += kBlock)
        {
            const int n = std::min (kBlock, length - pos);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, in[(size_t) ch].data() + pos, n);
            host.processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].data() + pos);
            transport.ppq += n / kRate * transport.bpm / 60.0;
        }
        return out;
    }
};

// One jump: the output of a processor whose control moves at kWarm, less that of one left alone,
// from kLead samples before the jump.
std::vector<double> jumpDifference (const GlideCase& c, float from, float to, float amp = 0.4f)
{
    const auto in = makeSignal (2, kWarm + kAfter, kRate, c.toneHz, amp);
    const auto [first, second] = splitAt (in, kWarm);
    PlayingHost moved, steady;
    Signal before[2];
    int k = 0;
    for (auto* h : { &moved, &steady })
    {
        for (const auto& s : c.engage)
            h->host.set (s.id, s.value);
        h->host.set (c.id, from);
        before[k++] = h->run (first);
    }
    moved.host.set (c.id, to);
    const auto a = moved.run (second), b = steady.run (second);
    std::vector<double> d;
    for (int i = kWarm - kLead; i < kWarm; ++i)
        d.push_back ((double) before[0][0][(size_t) i] - before[1][0][(size_t) i]);
    for (int i = 0; i < kAfter; ++i)
        d.push_back ((double) a[0][(size_t) i] - b[0][(size_t) i]);
    return d;
}

// Every continuous parameter of the set, each with the module it drives engaged. BODY cases put
// the crossover at 200 Hz and a tone below it; the others a higher tone. A tone's cycle must be
// longer than the modules' own 64-sample ramps, or a control left unsmoothed would pass.
const std::vector<GlideCase>& glideCases()
{
    static const std::vector<GlideCase> cases = {
        { "inputTrim", -24.0f, 24.0f, 1000.0, {} },
        { "xover", 30.0f, 200.0f, 150.0, { { "bodyMute", 1.0f } } },
        { "squeeze", 0.0f, 10.0f, 100.0, { { "xover", 200.0f } } },
        { "ompf", 0.0f, 10.0f, 96.0, { { "xover", 200.0f }, { "ompfFocus", 1.0f } } },
        { "pum", 0.0f, 100.0f, 100.0, { { "xover", 200.0f } } },
        { "bodyLevel", -24.0f, 12.0f, 100.0, { { "xover", 200.0f } } },
        { "crushIn", 0.0f, 10.0f, 1000.0, {} },
        { "crushOut", 0.0f, 10.0f, 1000.0, {} },
        { "gritDrive", 0.0f, 10.0f, 1000.0, { { "gritColor", 0.0f } } },
        { "gritDrive", 0.0f, 10.0f, 1000.0, { { "gritColor", 1.0f } } },
        { "gritDrive", 0.0f, 10.0f, 1000.0, { { "gritColor", 2.0f } } },
        { "neckLevel", -24.0f, 12.0f, 1000.0, {} },
        { "master", -24.0f, 12.0f, 1000.0, {} },
        { "mix", 0.0f, 100.0f, 1000.0, { { "gritDrive", 8.0f } } },
        // The cutoff's glide, then the bottom of the range, which is "off": that switch fades in 20 ms,
        // heard on a tone above the cutoff as the filter's phase coming and going.
        { "lowCut", 20.0f, 100.0f, 120.0, { { "xover", 200.0f } } },
        { "lowCut", 19.0f, 100.0f, 480.0, { { "xover", 200.0f } } },
        { "bodyTone", -6.0f, 6.0f, 100.0, { { "xover", 200.0f } } },
        { "neckTone", -6.0f, 6.0f, 200.0, { { "xover", 30.0f } } },
    };
    return cases;
}
} // namespace

// A click puts the whole change within one cycle of the tone; a glide takes several cycles.
TEST (Glide, EveryContinuousControlGlidesBothWays)
{
    for (const auto& c : glideCases())
        for (const auto& [from, to] : { std::pair { c.from, c.to }, std::pair { c.to, c.from } })
        {
            SCOPED_TRACE (::testing::Message() << c.id << " " << from << " -> " << to << " on " << c.toneHz << " Hz"
                                               << (c.engage.empty() ? "" : " with ") << (c.engage.empty() ? "" : c.engage[0].id));
            const auto d = jumpDifference (c, from, to);
            const int period = (int) std::lround (kRate / c.toneHz);
            double level = 0.0;
            for (double v : d)
                level = std::max (level, std::abs (v));
            ASSERT_GT (level, 0.02) << "the control must be heard on this tone for the case to mean anything";
            const double change = largestChangeInOneCycle (d, period);
            EXPECT_LT (change, 0.5);
        }
}

// Every continuous parameter of the set has a row above: a new one must get one too.
TEST (Glide, EveryContinuousParameterHasACase)
{
    OrvelAudioProcessor processor;
    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*> (param);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        bool found = false;
        for (const auto& c : glideCases())
            found = found || id == c.id;
        EXPECT_TRUE (found) << id;
    }
}

// The time from a jump until the output has settled within 2 % of where it ends (the cycle level's last
// sample outside that band, at the end of its window), in ms.
double settleMs (const std::vector<double>& d, int period)
{
    const auto level = cycleLevel (d, period);
    const double final = level.back();
    int last = 0;
    for (size_t i = 0; i < level.size(); ++i)
        if (std::abs (level[i] - final) > 0.02 * final)
            last = (int) i;
    return (last + period - kLead) * 1000.0 / kRate;
}

// Each control's glide as the engine sets it: every continuous control moves linearly over 50 ms, the
// low cut's cutoff as a 50 ms one-pole in the log domain, a module's switch and GRIT's colour fade in 5 ms,
// BODY MONO in 20 ms, the power switch and the low cut's "off" in 50 and 20. The output takes about that long to
// settle after a jump; a glide one tenth as long settles in a fraction of it. Compressors and the ducker
// are heard on a quiet tone, where their ballistics stay out and only the control's own makeup or gain moves.
TEST (Glide, EachControlTakesItsOwnGlideTime)
{
    struct Timing
    {
        GlideCase jump;
        float amp;
        double statedMs;
        double lowestMs, highestMs; // the settling time that glide gives, window and filters included
    };
    const auto linear = [] (double ms, double toneHz, double slack = 10.0)
    { return std::pair { 0.8 * ms, ms + 1000.0 / toneHz + slack }; };
    std::vector<Timing> timings;
    auto add = [&] (GlideCase c, float amp, double ms, std::pair<double, double> range)
    { timings.push_back ({ std::move (c), amp, ms, range.first, range.second }); };

    add ({ "inputTrim", -6.0f, 6.0f, 1000.0, {} }, 0.4f, 50.0, linear (50.0, 1000.0, 20.0)); // and its 5 ms lag
    add ({ "xover", 30.0f, 200.0f, 150.0, { { "bodyMute", 1.0f } } }, 0.4f, 50.0, linear (50.0, 150.0));
    add ({ "squeeze", 0.0f, 10.0f, 100.0, { { "xover", 200.0f } } }, 0.001f, 50.0, linear (50.0, 100.0));
    add ({ "ompf", 0.0f, 10.0f, 96.0, { { "xover", 200.0f }, { "ompfFocus", 1.0f } } }, 0.4f, 50.0, linear (50.0, 96.0));
    add ({ "bodyLevel", -24.0f, 12.0f, 100.0, { { "xover", 200.0f } } }, 0.4f, 50.0, linear (50.0, 100.0));
    add ({ "crushIn", 0.0f, 10.0f, 1000.0, {} }, 0.001f, 50.0, linear (50.0, 1000.0));
    add ({ "crushOut", 0.0f, 10.0f, 1000.0, {} }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "gritDrive", 0.0f, 10.0f, 1000.0, { { "gritColor", 0.0f } } }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "neckLevel", -24.0f, 12.0f, 1000.0, {} }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "master", -24.0f, 12.0f, 1000.0, {} }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "mix", 0.0f, 100.0f, 1000.0, { { "gritDrive", 8.0f } } }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "bodyTone", -6.0f, 6.0f, 100.0, { { "xover", 200.0f } } }, 0.4f, 50.0, linear (50.0, 100.0));
    add ({ "neckTone", -6.0f, 6.0f, 200.0, { { "xover", 30.0f } } }, 0.4f, 50.0, linear (50.0, 200.0));
    // A one-pole settles within 2 % of its log-domain way in about four time constants.
    add ({ "lowCut", 20.0f, 100.0f, 120.0, { { "xover", 200.0f } } }, 0.4f, 50.0, { 100.0, 200.0 });
    add ({ "lowCut", 19.0f, 100.0f, 480.0, { { "xover", 200.0f } } }, 0.4f, 20.0, linear (20.0, 480.0));
    add ({ "bypass", 0.0f, 1.0f, 1000.0, { { "gritDrive", 8.0f } } }, 0.4f, 50.0, linear (50.0, 1000.0));
    add ({ "bodyMono", 0.0f, 1.0f, 100.0, { { "xover", 200.0f } } }, 0.4f, 20.0, linear (20.0, 100.0));
    add ({ "bypassCrush", 0.0f, 1.0f, 1000.0, { { "crushOut", 10.0f } } }, 0.4f, 5.0, linear (5.0, 1000.0));
    add ({ "bypassGrit", 0.0f, 1.0f, 1000.0, { { "gritDrive", 8.0f } } }, 0.4f, 5.0, linear (5.0, 1000.0));
    add ({ "gritColor", 0.0f, 2.0f, 1000.0, { { "gritDrive", 8.0f } } }, 0.4f, 5.0, linear (5.0, 1000.0));

    for (const auto& t : timings)
        for (const auto& [from, to] : { std::pair { t.jump.from, t.jump.to }, std::pair { t.jump.to, t.jump.from } })
        {
            SCOPED_TRACE (::testing::Message() << t.jump.id << " " << from << " -> " << to << ", stated " << t.statedMs << " ms");
            const auto d = jumpDifference (t.jump, from, to, t.amp);
            const double ms = settleMs (d, (int) std::lround (kRate / t.jump.toneHz));
            EXPECT_GE (ms, t.lowestMs);
            EXPECT_LE (ms, t.highestMs);
        }
}
