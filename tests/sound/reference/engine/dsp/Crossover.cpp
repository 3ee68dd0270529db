/*
 * Splits audio into a low and a high band, each made by running the input through two identical
 * second-order filters in series. The coefficients depend on both sample rate and frequency, so a
 * change to either recomputes all four filters. Filter state lives in the Biquad members between
 * blocks; the stereo path lifts it into SSE registers for a block and must store it back at the
 * end.
 */
#include "Crossover.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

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
    // A zero, negative or NaN rate fails this test and falls back to 96000, so the divisions by
    // the rate stay defined.
    sampleRate = chainRate > 0.0 ? chainRate : 96000.0;
    numChannels = std::clamp (channels, 1, 2);
    freq = std::clamp (freq, 20.0, 400.0);
    computeCoefficients();
    reset();
}

void Crossover::setFrequency (double hz) noexcept
{
    const double f = std::clamp (hz, 20.0, 400.0);
    // Compared after clamping, so a request for 500 Hz while already at 400 Hz also returns here
    // without any trigonometry.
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
    // This is sin(w) / 2Q with the Butterworth Q of 1/sqrt(2). Each section is then 3 dB down at
    // the cutoff, so two in series are 6 dB down and the bands meet at half amplitude.
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a = 1.0 / (1.0 + alpha);
    const double a1 = -2.0 * cw * a;
    const double a2 = (1.0 - alpha) * a;

    const double lb0 = (1.0 - cw) * 0.5 * a;
    low1.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);
    low2.setCoefficients (lb0, (1.0 - cw) * a, lb0, a1, a2);

    // Same poles as the low-pass, with the zeros moved from Nyquist to DC. Gain is exactly 1 at
    // Nyquist here, and at DC for the low-pass.
    const double hb0 = (1.0 + cw) * 0.5 * a;
    high1.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
    high2.setCoefficients (hb0, -(1.0 + cw) * a, hb0, a1, a2);
}

namespace
{
// One biquad step on both channels at once: the same operations, in the same order, as
// Biquad::process, so each lane matches the scalar result bit for bit.
struct StereoSection
{
    __m128d b0, b1, b2, a1, a2, z1, z2;

    explicit StereoSection (const Biquad& f) noexcept
        : b0 (_mm_set1_pd (f.b0)), b1 (_mm_set1_pd (f.b1)), b2 (_mm_set1_pd (f.b2)),
          a1 (_mm_set1_pd (f.a1)), a2 (_mm_set1_pd (f.a2)),
          z1 (_mm_loadu_pd (f.z1)), z2 (_mm_loadu_pd (f.z2))
    {
    }

    __m128d process (__m128d x) noexcept
    {
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
        // Needs the old z2, so it must run before the next line overwrites it.
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        return y;
    }

    void store (Biquad& f) const noexcept
    {
        _mm_storeu_pd (f.z1, z1);
        _mm_storeu_pd (f.z2, z2);
    }
};
} // namespace

void Crossover::process (const float* const* input, float* const* low, float* const* high,
                         int numChannelsIn, int numSamples) noexcept
{
    const int chans = std::min (numChannels, numChannelsIn);
    if (chans == 2)
    {
        StereoSection l1 (low1), l2 (low2), h1 (high1), h2 (high2);
        const float *inL = input[0], *inR = input[1];
        float *loL = low[0], *loR = low[1], *hiL = high[0], *hiR = high[1];
        for (int i = 0; i < numSamples; ++i)
        {
            // _mm_set_pd takes the high lane first, so left lands in lane 0, matching index 0 of
            // the z1 and z2 arrays.
            const __m128d x = _mm_set_pd ((double) inR[i], (double) inL[i]);
            const __m128 l = _mm_cvtpd_ps (l2.process (l1.process (x)));
            const __m128 h = _mm_cvtpd_ps (h2.process (h1.process (x)));
            // Outputs may alias the input, so they are written only after it is read.
            loL[i] = _mm_cvtss_f32 (l);
            loR[i] = _mm_cvtss_f32 (_mm_shuffle_ps (l, l, _MM_SHUFFLE (1, 1, 1, 1)));
            hiL[i] = _mm_cvtss_f32 (h);
            hiR[i] = _mm_cvtss_f32 (_mm_shuffle_ps (h, h, _MM_SHUFFLE (1, 1, 1, 1)));
        }
        l1.store (low1);
        l2.store (low2);
        h1.store (high1);
        h2.store (high2);
        return;
    }

    // One-channel path. A crossover prepared for stereo but handed one channel also comes here,
    // and its second channel's state stays as it was.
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
