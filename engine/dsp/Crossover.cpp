// The stereo loop is compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Crossover.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "PairBiquad-inl.h"
#include "Crossover.h"

#include <algorithm>
#include <cmath>


HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace pr = orvel::pair::HWY_NAMESPACE;

// Both channels of each section step side by side, lane for lane Biquad's own arithmetic.
void CrossoverStereo (Crossover& x, const float* const* input, float* const* low, float* const* high, int numSamples)
{
    // The filter memory runs in these locals for the whole block and reaches the Crossover again
    // only through the stores after the loop.
    pr::PairBiquad l1 (x.low1), l2 (x.low2), h1 (x.high1), h2 (x.high2);
    const float *inL = input[0], *inR = input[1];
    float *loL = low[0], *loR = low[1], *hiL = high[0], *hiR = high[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const auto in = pr::makePair ((double) inL[i], (double) inR[i]);
        // Two identical sections in series make a fourth-order slope, 6 dB down at the crossover,
        // where the low and high bands are in phase and sum flat.
        const auto l = l2.process (l1.process (in));
        const auto h = h2.process (h1.process (in));
        // Outputs may alias the input, so they are written only after it is read.
        loL[i] = (float) pr::lane0 (l);
        loR[i] = (float) pr::lane1 (l);
        hiL[i] = (float) pr::lane0 (h);
        hiR[i] = (float) pr::lane1 (h);
    }
    // Without these, the next block would resume from stale state and click at the boundary.
    l1.store (x.low1);
    l2.store (x.low2);
    h1.store (x.high1);
    h2.store (x.high2);
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (CrossoverStereo);

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

// Until coefficients are set, a Biquad passes its input unchanged, so both bands would carry the
// full signal.
Crossover::Crossover() noexcept
{
    computeCoefficients();
}

void Crossover::prepare (double chainRate, int channels) noexcept
{
    // A zero, negative or NaN rate fails the comparison and takes the fallback.
    sampleRate = chainRate > 0.0 ? chainRate : 96000.0;
    numChannels = std::clamp (channels, 1, 2);
    freq = std::clamp (freq, 20.0, 400.0);
    computeCoefficients();
    reset();
}

void Crossover::setFrequency (double hz) noexcept
{
    const double f = std::clamp (hz, 20.0, 400.0);
    // The comparison is with the last accepted frequency, so tiny steps add up until they pass
    // 0.01 Hz. Filter state is kept across a change.
    if (std::abs (f - freq) < 0.01)
        return;
    freq = f;
    computeCoefficients();
}

void Crossover::reset() noexcept
{
    low1.clear();
    low2.clear();
    high1.clear();
    high2.clear();
}

void Crossover::computeCoefficients() noexcept
{
    // Held below Nyquist so the biquads stay stable at any rate.
    const double w = 2.0 * kPi * std::min (freq, 0.49 * sampleRate) / sampleRate;
    const double cw = std::cos (w);
    // sin w / 2Q with Q = 1/sqrt 2, the Butterworth value.
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a = 1.0 / (1.0 + alpha);
    const double a1 = -2.0 * cw * a;
    const double a2 = (1.0 - alpha) * a;

    // Unity gain at DC: numerator and denominator both sum to 2(1 - cw)a.
    const double lb0 = (1.0 - cw) * 0.5 * a;
    low1.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);
    low2.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);

    // The mirror case, unity at Nyquist and zero at DC.
    const double hb0 = (1.0 + cw) * 0.5 * a;
    high1.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
    high2.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
}

void Crossover::process (const float* const* input, float* const* low, float* const* high,
                         int numChannelsIn, int numSamples) noexcept
{
    // Channels past the smaller count are left untouched in both outputs.
    const int chans = std::min (numChannels, numChannelsIn);
    if (chans == 2)
    {
        HWY_DYNAMIC_DISPATCH (CrossoverStereo) (*this, input, low, high, numSamples);
        return;
    }

    for (int c = 0; c < chans; ++c)
    {
        const float* in = input[c];
        float* lo = low[c];
        float* hi = high[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = in[i];
            // Both bands are computed before either write, so an output may share the input's
            // buffer.
            const double l = low2.process (low1.process (x, c), c);
            const double h = high2.process (high1.process (x, c), c);
            lo[i] = (float) l;
            hi[i] = (float) h;
        }
    }
}
} // namespace orvel
#endif // HWY_ONCE
