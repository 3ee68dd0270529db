// Cost of OMPF, PUMP and GRIT per second of stereo audio at a 48 kHz host rate.
#include "HarmonicBass.h"
#include "Saturator.h"
#include "SyncDucker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Times three modules through one runSecond template, which needs only a process (channels, count,
// samples) method from them. Each benchmark prepares its module at 2 or 16 times the host rate and
// runs that many samples, so one iteration is one second of audio. Settings stay fixed while the
// clock runs.
constexpr double kHostRate = 48000.0;

struct StereoSignal
{
    std::vector<float> left, right;
    // These point into this object's own vectors, so a copy of the struct would still point at the
    // original's samples.
    float* ptrs[2];

    StereoSignal (int n, double rate, double freq, float amp) : left ((size_t) n), right ((size_t) n)
    {
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = amp * (float) std::sin (6.283185307179586 * freq * i / rate);
            // One percent higher and 0.3 rad ahead, so the two channels carry different data.
            right[(size_t) i] = amp * (float) std::sin (6.283185307179586 * freq * 1.01 * i / rate + 0.3);
        }
        ptrs[0] = left.data();
        ptrs[1] = right.data();
    }
    void refill (const StereoSignal& src)
    {
        // Writes into the existing storage, which keeps ptrs valid; the source must not be longer
        // than this signal.
        std::copy (src.left.begin(), src.left.end(), left.begin());
        std::copy (src.right.begin(), src.right.end(), right.begin());
    }
};

// Runs `process` over one second at `rate` in blocks of `block` samples.
template <typename Module>
void runSecond (benchmark::State& state, Module& module, double rate, int block, double freq, float amp)
{
    const int n = (int) rate;
    const StereoSignal source (n, rate, freq, amp);
    StereoSignal work (n, rate, freq, amp);
    for (auto _ : state)
    {
        // Processing overwrites work, so it is refilled with the clock stopped.
        state.PauseTiming();
        work.refill (source);
        state.ResumeTiming();
        for (int pos = 0; pos < n; pos += block)
        {
            float* chans[2] = { work.ptrs[0] + pos, work.ptrs[1] + pos };
            module.process (chans, 2, std::min (block, n - pos));
        }
        benchmark::DoNotOptimize (work.left.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel ("per second of stereo audio at 48 kHz");
}

void BM_HarmonicBass (benchmark::State& state)
{
    orvel::HarmonicBass ompf;
    ompf.setFocus (0);
    ompf.setIntensity (1.0f);
    ompf.prepare (2 * kHostRate);
    ompf.reset();
    runSecond (state, ompf, 2 * kHostRate, 64, 55.0, 0.5f);
}
BENCHMARK (BM_HarmonicBass)->Unit (benchmark::kMillisecond);

void BM_SyncDucker (benchmark::State& state)
{
    orvel::SyncDucker pump;
    pump.prepare (2 * kHostRate);
    pump.setBeatsPerCycle (0.25);
    pump.setDepth (1.0f);
    // The benchmark argument becomes the last flag: 0 passes false, 1 passes true.
    pump.setTransport (128.0, 0.0, state.range (0) != 0);
    pump.reset();
    runSecond (state, pump, 2 * kHostRate, 64, 55.0, 0.5f);
}
BENCHMARK (BM_SyncDucker)->ArgName ("playing")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

void BM_Saturator (benchmark::State& state)
{
    orvel::Saturator grit;
    grit.prepare (16 * kHostRate);
    grit.setMode ((int) state.range (0));
    grit.reset();
    grit.setEnabled (1.0f, true);
    grit.setDrive (10.0f, true);
    // 512 samples at 16x span 32 host samples, the same stretch of time as the 64 at 2x used
    // above.
    runSecond (state, grit, 16 * kHostRate, 512, 440.0, 0.5f);
}
BENCHMARK (BM_Saturator)->ArgName ("mode")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
} // namespace
