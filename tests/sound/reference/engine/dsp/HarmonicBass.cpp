/*
 * Adds harmonics generated from low frequencies to the signal, leaving the dry sound in place. The
 * channels are mixed to mono and fed to two generators tuned around 45 and 90 Hz, whose outputs
 * are crossfaded, scaled by a gliding intensity and added equally to each channel. Each generator
 * filters out its band, normalises it by its envelope, shapes it, restores the level and filters
 * again. When intensity rests at zero the work is skipped.
 */
#include "HarmonicBass.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
// Just outside the gate's ramp (-50 and -54 dBFS), where the log can only clamp to 1 or 0.
constexpr float kGateOpen = 0.0031623f;
constexpr float kGateShut = 0.0019952f;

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
    // For a centre of 45 Hz the input band is 27.9 to 69.75 Hz and the output band 63 to 315 Hz,
    // so the second filter pair mostly drops the fundamental and keeps the harmonics.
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
    // These two are a pair: log(cosh(0)) is 0, so the first difference after a clear is
    // consistent.
    lastShaped = 0.0;
    lastLogCosh = 0.0;
}

float HarmonicBass::Generator::process (float x) noexcept
{
    const float band = (float) preLowPass.process (preHighPass.process ((double) x, 0), 0);

    const float mag = std::abs (band);
    const float c = mag > envelope ? attackCoeff : releaseCoeff;
    envelope = c * envelope + (1.0f - c) * mag;

    // Dividing by the envelope makes the shaping independent of level. The floor avoids dividing
    // by zero in silence, and the clamp keeps peaks that outrun the envelope inside -1..1.
    const float l = std::clamp (band / std::max (envelope, 0.000001f), -1.0f, 1.0f);
    // Chebyshev polynomials of order 2 and 3: a full-scale cosine turns into its second and third
    // harmonics, weighted 0.8 and 0.5.
    const float s = 0.8f * (2.0f * l * l - 1.0f) + 0.5f * (4.0f * l * l * l - 3.0f * l);

    // First-order antiderivative tanh keeps the limiter's own harmonics from folding back.
    const double sd = (double) s;
    const double ls = fastmath::logCosh (sd);
    const double diff = sd - lastShaped;
    // When two samples are nearly equal the quotient would lose its precision, so tanh at their
    // midpoint stands in.
    const double t = std::abs (diff) < 0.00001 ? fastmath::tanh (0.5 * (sd + lastShaped))
                                               : (ls - lastLogCosh) / diff;
    lastShaped = sd;
    lastLogCosh = ls;

    // Silent at or below -54 dBFS, fully open from -50 dBFS.
    double gate = envelope >= kGateOpen ? 1.0 : 0.0;
    if (envelope > kGateShut && envelope < kGateOpen)
    {
        const double levelDb = 20.0 * std::log10 (std::max ((double) envelope, 1e-9));
        // A linear fade over 4 dB: an envelope at -52 dBFS gives 0.5.
        gate = std::clamp ((levelDb + 54.0) * 0.25, 0.0, 1.0);
    }

    const double v = gate * (double) envelope * t;
    return (float) postLowPass.process (postHighPass.process (v, 0), 0);
}

void HarmonicBass::prepare (double rate) noexcept
{
    sampleRate = rate;
    gen45.prepare (rate, 45.0);
    gen90.prepare (rate, 90.0);
    // A full move from 0 to 1 takes 5 ms, or 240 samples at 48 kHz.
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
        // The generators are cleared once on going idle, so no old filter tail sounds when
        // intensity rises again. The blend follows its target meanwhile and does not sweep on
        // return.
        if (! idle)
        {
            idle = true;
            clearGenerators();
        }
        focusBlend = focusTarget();
        return;
    }

    idle = false;
    const float monoScale = numChannels > 1 ? 0.5f : 1.0f;
    const float target = focusTarget();

    for (int i = 0; i < numSamples; ++i)
    {
        float m = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            m += channels[c][i];
        m *= monoScale;

        focusBlend += std::clamp (target - focusBlend, -focusStep, focusStep);

        // Both generators run whatever the blend, so the one being faded in already has settled
        // filters and envelope.
        const float y45 = gen45.process (m);
        const float y90 = gen90.process (m);
        const float amount = intensity.next();
        const float add = (y45 * (1.0f - focusBlend) + y90 * focusBlend) * amount * 1.15f;

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] += add;
    }
}
} // namespace orvel
