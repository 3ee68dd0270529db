// Cost of the low cut, crossover, both compressors and the tilt equalisers per second of
// stereo audio at a 48 kHz host rate (the chain modules run at 2x, 96 kHz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Crossover.h"
#include "FetComp.h"
#include "LowCut.h"
#include "TiltEq.h"
#include "VcaComp.h"

namespace
{
// Each benchmark sets up one processor, then gives runSecond a tick callback that changes
// parameters and a process callback that handles the audio. runSecond drives both, block by block,
// over one second of a BassSignal, with the input restored outside the timed region. The processor
// is not set up again between iterations, so its state and the tick count carry on from one pass
// to the next.
constexpr double kHost = 48000.0;
constexpr double kChain = 96000.0;

// A plucked bass line: a few harmonics of a moving fundamental under a decaying envelope.
struct BassSignal
{
    std::vector<float> l, r;

    explicit BassSignal (double rate)
    {
        const int n = (int) rate;
        l.resize ((size_t) n);
        r.resize ((size_t) n);
        const double notes[] = { 41.2, 55.0, 49.0, 61.7 };
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // Four notes a second: at t = 0.6, 2.4 truncates to 2, which picks 49.0 Hz.
            const int note = (int) (t * 4.0) % 4;
            // Subtracting the note's start restarts the envelope at 1 every quarter second. At t =
            // 0.6 the note began at 0.5, so env is exp (-0.6), about 0.55.
            const double env = std::exp (-(t - std::floor (t * 4.0) / 4.0) * 6.0);
            // Summed step by step rather than computed from t, so the phase stays continuous when
            // the frequency jumps to the next note.
            phase += 2.0 * 3.14159265358979 * notes[note] / rate;
            const double s = std::sin (phase) + 0.5 * std::sin (2 * phase) + 0.25 * std::sin (3 * phase)
                             + 0.1 * std::sin (7 * phase);
            l[(size_t) i] = (float) (0.5 * env * s);
            r[(size_t) i] = (float) (0.48 * env * s + 0.01 * std::sin (phase * 11.0));
        }
    }
};

// Runs one second in 32-host-sample sub-blocks, calling `tick` before each.
template <typename Tick, typename Process>
void runSecond (benchmark::State& state, double rate, int block, Tick&& tick, Process&& process)
{
    const BassSignal src (rate);
    std::vector<float> l = src.l, r = src.r;
    const int n = (int) l.size();
    // Counts blocks over the whole run and is not reset per iteration, so parameter patterns
    // longer than one pass still play out.
    int t = 0;
    for (auto _ : state)
    {
        // The callbacks get writable pointers into l and r, so the source is copied back before
        // each pass, off the clock. Otherwise a pass could start from the output of the one
        // before.
        state.PauseTiming();
        l = src.l;
        r = src.r;
        state.ResumeTiming();
        for (int pos = 0; pos < n; pos += block, ++t)
        {
            tick (t);
            float* ch[2] = { l.data() + pos, r.data() + pos };
            process (ch, std::min (block, n - pos));
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    // The rate is 1 times the iterations divided by the measured time, so it reads as seconds of
    // audio per second: 2 ms per iteration gives 500.
    state.counters["realtime_x"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LowCut (benchmark::State& state)
{
    orvel::LowCut lc;
    lc.prepare (kHost, 2);
    lc.reset (60.0f, 150.0f);
    // The target flips between 40 and 60 every 200 blocks, which is 6400 samples or about 133 ms.
    runSecond (state, kHost, 32,
               [&] (int t) { lc.applyRule ((t / 200) % 2 ? 60.0f : 40.0f, 150.0f); }, // keeps gliding
               [&] (float* const* ch, int n) { lc.process (ch, 2, n); });
}

// The same at a fixed cutoff, the usual case.
void BM_LowCutSteady (benchmark::State& state)
{
    orvel::LowCut lc;
    lc.prepare (kHost, 2);
    lc.reset (60.0f, 150.0f);
    runSecond (state, kHost, 32, [] (int) {}, [&] (float* const* ch, int n) { lc.process (ch, 2, n); });
}

void BM_Crossover (benchmark::State& state)
{
    orvel::Crossover xo;
    xo.prepare (kChain, 2);
    std::vector<float> lo[2], hi[2];
    // Each band buffer must hold a full block, so 64 has to follow the block size passed to
    // runSecond below.
    for (auto& v : lo) v.resize (64);
    for (auto& v : hi) v.resize (64);
    // The frequency climbs from 100 to 119.95 in 400 blocks, then drops back, so each block brings
    // a new value.
    runSecond (state, kChain, 64,
               [&] (int t) { xo.setFrequency (100.0 + 0.05 * (t % 400)); },
               [&] (float* const* ch, int n) {
                   float* l[2] = { lo[0].data(), lo[1].data() };
                   float* h[2] = { hi[0].data(), hi[1].data() };
                   xo.process (ch, l, h, 2, n);
               });
}

void BM_VcaComp (benchmark::State& state)
{
    orvel::VcaComp v;
    v.prepare (kChain);
    v.setAmount (7.0f, true);
    runSecond (state, kChain, 64,
               [&] (int t) { v.setAmount (7.0f + 0.001f * (float) (t % 100), false); },
               [&] (float* const* ch, int n) { v.process (ch, 2, n); });
}

void BM_FetComp (benchmark::State& state)
{
    orvel::FetComp f;
    f.prepare (kChain);
    f.setInput (8.0f);
    f.setOutput (6.0f);
    f.reset();
    // Input and output are set to the same values every block, so the timing includes those
    // repeated calls as well as the moving sidechain frequency.
    runSecond (state, kChain, 64,
               [&] (int t) { f.setSidechainHz (200.0 + (t % 100)); f.setInput (8.0f); f.setOutput (6.0f); },
               [&] (float* const* ch, int n) { f.process (ch, 2, n); });
}

void BM_TiltEq (benchmark::State& state)
{
    orvel::TiltEq t (state.range (0) == 0 ? orvel::TiltEq::Band::body : orvel::TiltEq::Band::neck);
    t.prepare (kChain, 2);
    t.setTilt (4.5f);
    runSecond (state, kChain, 64,
               [&] (int k) { t.setTilt (4.5f + 0.01f * (float) (k % 50)); },
               [&] (float* const* ch, int n) { t.process (ch, 2, n); });
}
// The same with the tone held, the usual case: no coefficient ramp.
void BM_TiltEqSteady (benchmark::State& state)
{
    orvel::TiltEq t (state.range (0) == 0 ? orvel::TiltEq::Band::body : orvel::TiltEq::Band::neck);
    t.prepare (kChain, 2);
    t.setTilt (4.5f);
    runSecond (state, kChain, 64, [] (int) {}, [&] (float* const* ch, int n) { t.process (ch, 2, n); });
}
} // namespace

BENCHMARK (BM_LowCut)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LowCutSteady)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Crossover)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VcaComp)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FetComp)->Unit (benchmark::kMicrosecond);
// Argument 0 selects the body band and 1 the neck band, so each tilt benchmark reports two
// results.
BENCHMARK (BM_TiltEq)->ArgName ("neck")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TiltEqSteady)->ArgName ("neck")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
