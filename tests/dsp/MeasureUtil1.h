#pragma once
// Measuring helpers for the filter and dynamics tests: run a module over signals in
// blocks and read back tone gains.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "DspTestUtil.h"

namespace orvel::test
{
using ProcessFn = std::function<void (float* const*, int, int)>;

// Chain rates for hosts at 44.1, 48 and 96 kHz.
inline constexpr double kChainRates[] = { 88200.0, 96000.0, 192000.0 };

// Any module with process (channels, numChannels, numSamples), as a ProcessFn.
template <typename Module>
ProcessFn processFnOf (Module& m)
{
    return [&m] (float* const* ch, int nc, int n) { m.process (ch, nc, n); };
}

// Runs `proc` in place over one or two channels in blocks of `block` samples.
inline void runBlocks (const ProcessFn& proc, std::vector<float>& l, std::vector<float>* r = nullptr,
                       int block = 64)
{
    const int n = (int) l.size();
    for (int pos = 0; pos < n; pos += block)
    {
        const int len = std::min (block, n - pos);
        float* ch[2] = { l.data() + pos, r != nullptr ? r->data() + pos : nullptr };
        proc (ch, r != nullptr ? 2 : 1, len);
    }
}

// Samples covering a whole number of cycles of `freq`, at least `minSeconds` long.
inline int wholeCycles (double freq, double rate, double minSeconds)
{
    const double cycles = std::max (4.0, std::ceil (minSeconds * freq));
    return (int) std::lround (cycles * rate / freq);
}

// Gain in dB that a stereo pass of `proc` gives a settled sine of `freq` (both channels).
inline double toneGainDb (const ProcessFn& proc, double freq, double rate, double amp = 0.25,
                          double settleSeconds = 0.5, double measureSeconds = 0.1)
{
    const int settle = (int) (settleSeconds * rate);
    const int measure = wholeCycles (freq, rate, measureSeconds);
    auto l = sine (freq, rate, settle + measure, amp);
    auto r = l;
    runBlocks (proc, l, &r);
    const double out = toneAmplitude (l.data() + settle, measure, freq, rate);
    return toDb (out / amp);
}

// Amplitude of a tone in a window starting at `from`.
inline double windowAmplitude (const std::vector<float>& v, int from, int len, double freq, double rate)
{
    // Phase reference for the correlation is the window start, which is fine for magnitude.
    return toneAmplitude (v.data() + from, len, freq, rate);
}

inline double maxAbsDiff (const std::vector<float>& a, const std::vector<float>& b, int from = 0)
{
    double m = 0.0;
    for (size_t i = (size_t) from; i < a.size() && i < b.size(); ++i)
        m = std::max (m, (double) std::abs (a[i] - b[i]));
    return m;
}

// Largest sample-to-sample jump.
inline double maxStep (const std::vector<float>& v, int from = 1, int to = -1)
{
    const int end = to < 0 ? (int) v.size() : to;
    double m = 0.0;
    for (int i = std::max (from, 1); i < end; ++i)
        m = std::max (m, (double) std::abs (v[(size_t) i] - v[(size_t) i - 1]));
    return m;
}

inline std::vector<float> noise (int n, double amp, unsigned seed = 1)
{
    std::vector<float> v ((size_t) n);
    unsigned s = seed;
    for (auto& x : v)
    {
        s = s * 1664525u + 1013904223u;
        x = (float) (amp * ((double) (s >> 8) / 8388608.0 - 1.0));
    }
    return v;
}

// 4th-order Butterworth high-pass magnitude in dB.
inline double butterworthHp4Db (double f, double fc)
{
    const double r8 = std::pow (f / fc, 8.0);
    return 10.0 * std::log10 (r8 / (1.0 + r8));
}

constexpr double kHostRates[] = { 44100.0, 48000.0, 96000.0 };
} // namespace orvel::test
