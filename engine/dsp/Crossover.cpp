#include "Crossover.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
}

Crossover::Crossover() noexcept
{
    computeCoefficients();
}

void Crossover::prepare (double chainRate, int channels) noexcept
{
    sampleRate = chainRate > 0.0 ? chainRate : 96000.0;
    numChannels = std::clamp (channels, 1, 2);
    freq = std::clamp (freq, 20.0, 400.0);
    computeCoefficients();
    reset();
}

void Crossover::setFrequency (double hz) noexcept
{
    const double f = std::clamp (hz, 20.0, 400.0);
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
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a = 1.0 / (1.0 + alpha);
    const double a1 = -2.0 * cw * a;
    const double a2 = (1.0 - alpha) * a;

    const double lb0 = (1.0 - cw) * 0.5 * a;
    low1.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);
    low2.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);

    const double hb0 = (1.0 + cw) * 0.5 * a;
    high1.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
    high2.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
}

void Crossover::process (const float* const* input, float* const* low, float* const* high,
                         int numChannelsIn, int numSamples) noexcept
{
    const int chans = std::min (numChannels, numChannelsIn);
    if (chans == 2)
    {
        // Both channels in one loop: independent chains the core overlaps.
        Biquad::Channel l1L (low1, 0), l2L (low2, 0), h1L (high1, 0), h2L (high2, 0);
        Biquad::Channel l1R (low1, 1), l2R (low2, 1), h1R (high1, 1), h2R (high2, 1);
        const float *inL = input[0], *inR = input[1];
        float *loL = low[0], *loR = low[1], *hiL = high[0], *hiR = high[1];
        for (int i = 0; i < numSamples; ++i)
        {
            const double xL = inL[i], xR = inR[i];
            // Outputs may alias the input, so they are written only after it is read.
            const float lL = (float) l2L.process (l1L.process (xL)), lR = (float) l2R.process (l1R.process (xR));
            const float hL = (float) h2L.process (h1L.process (xL)), hR = (float) h2R.process (h1R.process (xR));
            loL[i] = lL;
            loR[i] = lR;
            hiL[i] = hL;
            hiR[i] = hR;
        }
        l1L.store (low1, 0), l2L.store (low2, 0), h1L.store (high1, 0), h2L.store (high2, 0);
        l1R.store (low1, 1), l2R.store (low2, 1), h1R.store (high1, 1), h2R.store (high2, 1);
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
            const double l = low2.process (low1.process (x, c), c);
            const double h = high2.process (high1.process (x, c), c);
            lo[i] = (float) l;
            hi[i] = (float) h;
        }
    }
}
} // namespace orvel
