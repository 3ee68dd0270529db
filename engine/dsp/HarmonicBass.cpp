// The block kernel is compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "HarmonicBass.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "HarmonicBass.h"
#include "SimdMath-inl.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

#ifndef ORVEL_HARMONIC_BASS_SHARED
#define ORVEL_HARMONIC_BASS_SHARED // this file is read once per SIMD target; these once only
namespace orvel
{
namespace
{
// Just outside the gate's ramp (-50 and -54 dBFS), where the log can only clamp to 1 or 0.
constexpr float kGateOpen = 0.0031623f;
constexpr float kGateShut = 0.0019952f;

// Silent at or below -54 dBFS, fully open from -50 dBFS.
inline double gateFor (float envelope) noexcept
{
    double gate = envelope >= kGateOpen ? 1.0 : 0.0;
    if (envelope > kGateShut && envelope < kGateOpen)
    {
        const double levelDb = 20.0 * std::log10 (std::max ((double) envelope, 1e-9));
        gate = std::clamp ((levelDb + 54.0) * 0.25, 0.0, 1.0);
    }
    return gate;
}

// The band isolation, envelope and Chebyshev shaping of one sample: the part before the limiter.
inline float shapeSample (const HarmonicBass::Generator& g, float& envelope, Biquad::Channel& hp, Biquad::Channel& lp,
                          float x) noexcept
{
    const float band = (float) lp.process (hp.process ((double) x));
    const float mag = std::abs (band);
    const float c = mag > envelope ? g.attackCoeff : g.releaseCoeff;
    envelope = c * envelope + (1.0f - c) * mag;
    const float l = std::clamp (band / std::max (envelope, 0.000001f), -1.0f, 1.0f);
    return 0.8f * (2.0f * l * l - 1.0f) + 0.5f * (4.0f * l * l * l - 3.0f * l);
}
} // namespace
} // namespace orvel
#endif

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace sm = orvel::simd::HWY_NAMESPACE;

// One pass of both generators over n samples: the recurrences before and after the limiter in
// plain code, both generators in one loop so their chains overlap; the limiter's ln cosh and
// quotient across time in full-width vectors.
void processChunk (HarmonicBass& hb, float* const* channels, int numChannels, int from, int n)
{
    auto& s = hb.scratch;
    HarmonicBass::Generator* gens[2] = { &hb.gen45, &hb.gen90 };

    const float monoScale = numChannels > 1 ? 0.5f : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        float m = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            m += channels[c][from + i];
        s.mono[i] = m * monoScale;
    }

    {
        Biquad::Channel hp0 (gens[0]->preHighPass, 0), lp0 (gens[0]->preLowPass, 0);
        Biquad::Channel hp1 (gens[1]->preHighPass, 0), lp1 (gens[1]->preLowPass, 0);
        for (int g = 0; g < 2; ++g)
        {
            s.shaped[g][0] = gens[g]->lastShaped;
            s.logCosh[g][0] = gens[g]->lastLogCosh;
        }
        float env0 = gens[0]->envelope, env1 = gens[1]->envelope;
        for (int i = 0; i < n; ++i)
        {
            s.shaped[0][i + 1] = (double) shapeSample (*gens[0], env0, hp0, lp0, s.mono[i]);
            s.envelope[0][i] = env0;
            s.shaped[1][i + 1] = (double) shapeSample (*gens[1], env1, hp1, lp1, s.mono[i]);
            s.envelope[1][i] = env1;
        }
        gens[0]->envelope = env0;
        gens[1]->envelope = env1;
        hp0.store (gens[0]->preHighPass, 0), lp0.store (gens[0]->preLowPass, 0);
        hp1.store (gens[1]->preHighPass, 0), lp1.store (gens[1]->preLowPass, 0);
    }

    for (int g = 0; g < 2; ++g)
    {
        sm::AntialiasedTanhRow (s.shaped[g], s.logCosh[g], s.expo[g], s.limited[g], n);
        gens[g]->lastShaped = s.shaped[g][n];
        gens[g]->lastLogCosh = s.logCosh[g][n];
    }

    Biquad::Channel php0 (gens[0]->postHighPass, 0), plp0 (gens[0]->postLowPass, 0);
    Biquad::Channel php1 (gens[1]->postHighPass, 0), plp1 (gens[1]->postLowPass, 0);
    const float target = hb.focusTarget();
    float blend = hb.focusBlend;
    for (int i = 0; i < n; ++i)
    {
        blend += std::clamp (target - blend, -hb.focusStep, hb.focusStep);
        const float e0 = s.envelope[0][i], e1 = s.envelope[1][i];
        const double v0 = gateFor (e0) * (double) e0 * s.limited[0][i];
        const double v1 = gateFor (e1) * (double) e1 * s.limited[1][i];
        const float y45 = (float) plp0.process (php0.process (v0));
        const float y90 = (float) plp1.process (php1.process (v1));
        const float amount = hb.intensity.next();
        const float add = (y45 * (1.0f - blend) + y90 * blend) * amount * 1.15f;
        for (int c = 0; c < numChannels; ++c)
            channels[c][from + i] += add;
    }
    hb.focusBlend = blend;
    php0.store (gens[0]->postHighPass, 0), plp0.store (gens[0]->postLowPass, 0);
    php1.store (gens[1]->postHighPass, 0), plp1.store (gens[1]->postLowPass, 0);
}

void ProcessHarmonicBass (HarmonicBass& hb, float* const* channels, int numChannels, int numSamples)
{
    for (int from = 0; from < numSamples; from += HarmonicBass::kChunk)
        processChunk (hb, channels, numChannels, from, std::min (HarmonicBass::kChunk, numSamples - from));
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (ProcessHarmonicBass);

namespace
{
constexpr double kTwoPi = 6.283185307179586476925;

void butterworth (Biquad& f, double cutoff, double sampleRate, bool highPass) noexcept
{
    const double fc = std::min (cutoff, 0.49 * sampleRate);
    const double w = kTwoPi * fc / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cw / a0;
    const double a2 = (1.0 - alpha) / a0;
    if (highPass)
        f.setCoefficients ((1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, a1, a2);
    else
        f.setCoefficients ((1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, a1, a2);
}
} // namespace

void HarmonicBass::Generator::prepare (double rate, double centre) noexcept
{
    butterworth (preHighPass, 0.62 * centre, rate, true);
    butterworth (preLowPass, 1.55 * centre, rate, false);
    butterworth (postHighPass, 1.4 * centre, rate, true);
    butterworth (postLowPass, 7.0 * centre, rate, false);
    attackCoeff = (float) std::exp (-1.0 / (0.005 * rate));
    releaseCoeff = (float) std::exp (-1.0 / (0.09 * rate));
    clear();
}

void HarmonicBass::Generator::clear() noexcept
{
    preHighPass.clear();
    preLowPass.clear();
    postHighPass.clear();
    postLowPass.clear();
    envelope = 0.0f;
    lastShaped = 0.0;
    lastLogCosh = 0.0;
}

float HarmonicBass::Generator::process (float x) noexcept
{
    const float band = (float) preLowPass.process (preHighPass.process ((double) x, 0), 0);

    const float mag = std::abs (band);
    const float c = mag > envelope ? attackCoeff : releaseCoeff;
    envelope = c * envelope + (1.0f - c) * mag;

    const float l = std::clamp (band / std::max (envelope, 0.000001f), -1.0f, 1.0f);
    const float s = 0.8f * (2.0f * l * l - 1.0f) + 0.5f * (4.0f * l * l * l - 3.0f * l);

    // First-order antiderivative tanh keeps the limiter's own harmonics from folding back.
    const double sd = (double) s;
    const double ls = fastmath::logCosh (sd);
    const double diff = sd - lastShaped;
    const double t = std::abs (diff) < 0.00001 ? fastmath::tanh (0.5 * (sd + lastShaped))
                                               : (ls - lastLogCosh) / diff;
    lastShaped = sd;
    lastLogCosh = ls;

    const double v = gateFor (envelope) * (double) envelope * t;
    return (float) postLowPass.process (postHighPass.process (v, 0), 0);
}

void HarmonicBass::prepare (double rate) noexcept
{
    sampleRate = rate;
    gen45.prepare (rate, 45.0);
    gen90.prepare (rate, 90.0);
    focusStep = (float) (1.0 / (0.005 * rate));
    intensity.length = 64;
    focusBlend = focusTarget();
    intensity.snap();
}

void HarmonicBass::reset() noexcept
{
    clearGenerators();
    focusBlend = focusTarget();
    intensity.snap();
}

void HarmonicBass::clearGenerators() noexcept
{
    gen45.clear();
    gen90.clear();
}

void HarmonicBass::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! intensity.isMoving() && intensity.current == 0.0f)
    {
        if (! idle)
        {
            idle = true;
            clearGenerators();
        }
        focusBlend = focusTarget();
        return;
    }

    idle = false;
    HWY_DYNAMIC_DISPATCH (ProcessHarmonicBass) (*this, channels, numChannels, numSamples);
}
} // namespace orvel
#endif // HWY_ONCE
