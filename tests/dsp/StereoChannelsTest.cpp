// Every DSP module fed different left and right signals: each channel must come out processed as
// itself. Filters and shapers treat the channels apart; the two compressors apply one linked gain
// to both; OMPF adds the same harmonics (of the channels' mean) to both.
#include "Crossover.h"
#include "FetComp.h"
#include "HarmonicBass.h"
#include "LowCut.h"
#include "MeasureUtil1.h"
#include "Saturator.h"
#include "SyncDucker.h"
#include "TiltEq.h"
#include "VcaComp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
using namespace orvel;
using namespace orvel::test;

using Stereo = std::pair<std::vector<float>, std::vector<float>>;
using Process = std::function<void (float* const*, int, int)>;

enum class Rule
{
    apart,          // each channel as if the other did not exist
    linkedGain,     // one gain for both channels, each carrying its own signal
    sharedAddition  // the same signal added to both channels
};

struct ModuleRow
{
    const char* name;
    double rate;
    int block; // samples per call, as the chain calls it
    Rule rule;
    std::function<Process()> make; // a freshly prepared module, stereo
};

template <typename Module, typename Setup>
std::function<Process()> moduleOf (Setup setup)
{
    return [setup]
    {
        auto m = std::make_shared<Module>();
        setup (*m);
        return Process ([m] (float* const* ch, int nc, int n) { m->process (ch, nc, n); });
    };
}

// The crossover splits into two outputs: one row per band, the other band written aside.
std::function<Process()> crossoverBand (bool body)
{
    return [body]
    {
        auto x = std::make_shared<Crossover>();
        x->setFrequency (120.0);
        x->prepare (96000.0, 2);
        auto aside = std::make_shared<std::vector<float>> (2 * 4096);
        return Process ([x, aside, body] (float* const* ch, int nc, int n)
        {
            float* other[2] = { aside->data(), aside->data() + 4096 };
            const float* in[2] = { ch[0], ch[1] };
            x->process (in, body ? ch : other, body ? other : ch, nc, n);
        });
    };
}

std::function<Process()> grit (int mode)
{
    return moduleOf<Saturator> ([mode] (Saturator& s)
    {
        s.prepare (16 * 48000.0);
        s.setMode (mode);
        s.reset();
        s.setEnabled (1.0f, true);
        s.setDrive (7.0f, true);
    });
}

std::function<Process()> tone (TiltEq::Band band, float tilt)
{
    return [band, tilt]
    {
        auto t = std::make_shared<TiltEq> (band);
        t->prepare (96000.0, 2);
        t->setTilt (tilt);
        return Process ([t] (float* const* ch, int nc, int n) { t->process (ch, nc, n); });
    };
}

const ModuleRow kModules[] = {
    { "crossover BODY", 96000.0, 64, Rule::apart, crossoverBand (true) },
    { "crossover NECK", 96000.0, 64, Rule::apart, crossoverBand (false) },
    { "low cut", 48000.0, 32, Rule::apart, moduleOf<LowCut> ([] (LowCut& l)
      {
          l.prepare (48000.0, 2);
          l.reset (60.0f, 200.0f);
      }) },
    { "BODY tone", 96000.0, 64, Rule::apart, tone (TiltEq::Band::body, 5.0f) },
    { "NECK tone", 96000.0, 64, Rule::apart, tone (TiltEq::Band::neck, -4.0f) },
    { "GRIT TAPE", 16 * 48000.0, 512, Rule::apart, grit (Saturator::tape) },
    { "GRIT TUBE", 16 * 48000.0, 512, Rule::apart, grit (Saturator::tube) },
    { "GRIT DRIVE", 16 * 48000.0, 512, Rule::apart, grit (Saturator::overdrive) },
    // PUMP's gain follows the beat alone, so its channels are apart too.
    { "PUMP", 96000.0, 64, Rule::apart, moduleOf<SyncDucker> ([] (SyncDucker& p)
      {
          p.prepare (96000.0);
          p.setBeatsPerCycle (0.25);
          p.setDepth (0.8f);
          p.setTransport (120.0, 0.0, false);
      }) },
    { "SQUEEZE", 96000.0, 64, Rule::linkedGain, moduleOf<VcaComp> ([] (VcaComp& v)
      {
          v.setAmount (10.0f, true);
          v.prepare (96000.0);
      }) },
    { "CRUSH", 96000.0, 64, Rule::linkedGain, moduleOf<FetComp> ([] (FetComp& f)
      {
          f.setSidechainHz (200.0);
          f.prepare (96000.0);
          f.setInput (9.0f);
          f.setOutput (6.0f);
          f.reset();
      }) },
    { "OMPF", 96000.0, 64, Rule::sharedAddition, moduleOf<HarmonicBass> ([] (HarmonicBass& h)
      {
          h.prepare (96000.0);
          h.setFocus (0);
          h.setIntensity (1.0f);
          h.reset();
      }) },
};

// A bass note with something above it; the right channel's differs in pitch, level and phase.
std::vector<float> voice (bool right, double rate, int n)
{
    auto low = sine (right ? 80.0 : 55.0, rate, n, right ? 0.4 : 0.5, right ? 1.0 : 0.0);
    const auto high = sine (right ? 610.0 : 1300.0, rate, n, right ? 0.25 : 0.2, right ? 2.0 : 0.5);
    for (size_t i = 0; i < low.size(); ++i)
        low[i] += high[i];
    return low;
}

Stereo run (const ModuleRow& row, std::vector<float> l, std::vector<float> r)
{
    auto process = row.make();
    runBlocks (process, l, &r, row.block);
    return { std::move (l), std::move (r) };
}

double largestGainMismatch (const Stereo& in, const Stereo& out)
{
    double worst = 0.0;
    for (size_t i = 0; i < in.first.size(); ++i)
        if (std::abs (in.first[i]) > 0.05f && std::abs (in.second[i]) > 0.05f)
            worst = std::max (worst, std::abs ((double) out.first[i] / in.first[i] - (double) out.second[i] / in.second[i]));
    return worst;
}
} // namespace

TEST (StereoChannels, EveryModuleProcessesEachChannelAsItself)
{
    for (const auto& row : kModules)
    {
        SCOPED_TRACE (row.name);
        const int n = (int) (0.25 * row.rate);
        const auto a = voice (false, row.rate, n), b = voice (true, row.rate, n);
        const std::vector<float> silence ((size_t) n, 0.0f);

        const auto both = run (row, a, b);
        ASSERT_GT (maxAbsDiff (both.first, a), 1e-2) << "the module must act on these signals for the case to mean anything";

        // Swapping the inputs swaps the outputs, sample for sample.
        const auto swapped = run (row, b, a);
        EXPECT_EQ (maxAbsDiff (swapped.first, both.second), 0.0);
        EXPECT_EQ (maxAbsDiff (swapped.second, both.first), 0.0);

        struct Inputs
        {
            const char* what;
            const std::vector<float>& l;
            const std::vector<float>& r;
        };
        const Inputs inputs[] = { { "both sounding", a, b }, { "left silent", silence, b }, { "right silent", a, silence } };
        for (const auto& [what, l, r] : inputs)
        {
            SCOPED_TRACE (what);
            const auto out = run (row, l, r);
            switch (row.rule)
            {
                case Rule::apart:
                    // Each side equals that side of a run with the same signal in both channels.
                    EXPECT_EQ (maxAbsDiff (out.first, run (row, l, l).first), 0.0);
                    EXPECT_EQ (maxAbsDiff (out.second, run (row, r, r).second), 0.0);
                    break;
                case Rule::linkedGain:
                    EXPECT_LT (largestGainMismatch ({ l, r }, out), 1e-4);
                    // A silent channel stays silent however hard the other one drives the gain.
                    if (&l == &silence)
                        EXPECT_EQ (peak (out.first), 0.0);
                    if (&r == &silence)
                        EXPECT_EQ (peak (out.second), 0.0);
                    break;
                case Rule::sharedAddition:
                {
                    double worst = 0.0;
                    for (size_t i = 0; i < l.size(); ++i)
                        worst = std::max (worst, std::abs ((double) (out.first[i] - l[i]) - (out.second[i] - r[i])));
                    EXPECT_LT (worst, 1e-6);
                    break;
                }
            }
        }
    }
}
