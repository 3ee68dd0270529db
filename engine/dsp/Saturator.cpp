#include "Saturator.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
void highShelf (Biquad& f, double sampleRate, double A) noexcept
{
    const double fc = std::min (0.49 * sampleRate, 4000.0);
    const double w = kTwoPi * fc / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * cw + twoSqrtAAlpha;
    f.setCoefficients (A * ((A + 1.0) + (A - 1.0) * cw + twoSqrtAAlpha) / a0,
                       -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0,
                       A * ((A + 1.0) + (A - 1.0) * cw - twoSqrtAAlpha) / a0,
                       2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0,
                       ((A + 1.0) - (A - 1.0) * cw - twoSqrtAAlpha) / a0);
}
} // namespace

void Saturator::Bank::prepare (double rate) noexcept
{
    for (auto& c : circuits)
        c.prepare (rate);

    highShelf (tapePreShelf, rate, 1.4125375446227544);
    highShelf (tapePostShelf, rate, 0.7079457843841379);
    tubeEnvCoeff = std::exp (-1.0 / (0.02 * rate));

    const double fc = std::min (10.0, 0.49 * rate);
    const double w = kTwoPi * fc / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    tubeDcBlock.setCoefficients ((1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0,
                                 -2.0 * cw / a0, (1.0 - alpha) / a0);
    clear();
}

void Saturator::Bank::clear() noexcept
{
    for (auto& c : circuits)
        c.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        tubeEnvelope[ch] = 0.0;
        toneState[ch] = 0.0;
        shaper[ch] = {};
    }
    tapePreShelf.clear();
    tapePostShelf.clear();
    tubeDcBlock.clear();
}

inline double Saturator::Bank::antialiasedTanh (double v, int ch) noexcept
{
    // First-order antiderivative form; the midpoint tanh avoids dividing by a vanishing step.
    auto& s = shaper[ch];
    const double lv = fastmath::logCosh (v);
    const double diff = v - s.lastIn;
    const double y = std::abs (diff) < 0.00001 ? fastmath::tanh (0.5 * (v + s.lastIn))
                                               : (lv - s.lastLogCosh) / diff;
    s.lastIn = v;
    s.lastLogCosh = lv;
    return y;
}

template <int Mode>
inline float Saturator::Bank::run (float x, int ch) noexcept
{
    const double in = (double) x;
    if constexpr (Mode == tube)
    {
        tubeEnvelope[ch] += (std::abs (in) - tubeEnvelope[ch]) * (1.0 - tubeEnvCoeff);
        const double bias = 0.22 * tubeEnvelope[ch];
        const double y = antialiasedTanh (in + bias, ch) - fastmath::tanh (bias);
        return (float) tubeDcBlock.process (y, ch);
    }
    else if constexpr (Mode == overdrive)
    {
        return (float) circuits[ch].process (in);
    }
    else
    {
        const double e = tapePreShelf.process (in, ch);
        const double u = tapePostShelf.process (antialiasedTanh (e, ch), ch);
        toneState[ch] += (u - toneState[ch]) * toneCoeff;
        return (float) toneState[ch];
    }
}

float Saturator::Bank::processSample (float x, int ch) noexcept
{
    switch (mode)
    {
        case tube: return run<tube> (x, ch);
        case overdrive: return run<overdrive> (x, ch);
        default: return run<tape> (x, ch);
    }
}

void Saturator::prepare (double rate) noexcept
{
    sampleRate = rate;
    for (auto& b : banks)
        b.prepare (rate);
    crossfadeStep = (float) (1.0 / (0.005 * rate));
    preGain.length = postGain.length = wet.length = 512;
    clearBanks();
    banks[activeBank].mode = mode;
    crossfade = 1.0f;
    preGain.snap();
    postGain.snap();
    wet.snap();
    cleared = false;
    setDrive (drive, true);
}

void Saturator::reset() noexcept
{
    clearBanks();
    banks[activeBank].mode = mode;
    crossfade = 1.0f;
    preGain.snap();
    postGain.snap();
    wet.snap();
    cleared = false;
}

void Saturator::clearBanks() noexcept
{
    banks[0].clear();
    banks[1].clear();
}

void Saturator::setMode (int newMode) noexcept
{
    if (newMode == mode)
        return;
    mode = newMode;
    activeBank ^= 1;
    banks[activeBank].mode = mode;
    banks[activeBank].clear();
    crossfade = 0.0f;
}

void Saturator::setEnabled (float target, bool snap) noexcept
{
    enableTarget = target;
    if (snap)
        enable = target;
}

void Saturator::setDrive (float newDrive, bool snap) noexcept
{
    const float d = std::clamp (newDrive, 0.0f, 10.0f);
    if (! snap && std::abs (d - drive) < 0.0001f)
        return;

    drive = d;
    wet.setTarget (std::clamp (d, 0.0f, 1.0f));
    preGain.setTarget (std::pow (10.0f, 1.8f * d * 0.05f));
    postGain.setTarget (std::pow (10.0f, -1.8f * d * 0.7f * 0.05f));
    if (snap)
    {
        wet.snap();
        preGain.snap();
        postGain.snap();
    }

    // Darker top end as the drive rises: 45 kHz at 0 down to 12 kHz at 10.
    const double fc = 45000.0 * std::pow (0.26666666666666666, (double) d / 10.0);
    const double coeff = 1.0 - std::exp (-kTwoPi * fc / sampleRate);
    banks[0].toneCoeff = coeff;
    banks[1].toneCoeff = coeff;
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if ((! wet.isMoving() && wet.current == 0.0f) || (enable == 0.0f && enableTarget == 0.0f))
    {
        if (! cleared)
        {
            cleared = true;
            clearBanks();
            crossfade = 1.0f;
        }
        return;
    }

    cleared = false;
    numChannels = std::min (numChannels, 2); // the banks hold state for two channels
    int i = 0;
    // A colour fade runs both banks, one sample at a time, until it completes.
    for (; i < numSamples && crossfade < 1.0f; ++i)
    {
        const float pre = preGain.next();
        const float post = postGain.next();
        const float w = wet.next();
        const float m = enable * w;

        Bank& active = banks[activeBank];
        Bank& other = banks[activeBank ^ 1];
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i];
            const float u = x * pre;
            const float ya = active.processSample (u, c);
            const float yo = other.processSample (u, c);
            float y = ya * crossfade + yo * (1.0f - crossfade);
            y *= post;
            channels[c][i] = m < 1.0f ? x + (y - x) * m : y;
        }

        crossfade = std::min (1.0f, crossfade + crossfadeStep);
        enable += std::clamp (enableTarget - enable, -crossfadeStep, crossfadeStep);
    }

    // Then only the active bank plays, with its colour fixed for the rest of the block.
    Bank& active = banks[activeBank];
    switch (active.mode)
    {
        case tube: processSteady<tube> (channels, numChannels, i, numSamples); break;
        case overdrive: processSteady<overdrive> (channels, numChannels, i, numSamples); break;
        default: processSteady<tape> (channels, numChannels, i, numSamples); break;
    }
}

template <int Mode>
void Saturator::processSteady (float* const* channels, int numChannels, int from, int to) noexcept
{
    Bank& active = banks[activeBank];
    for (int i = from; i < to; ++i)
    {
        const float pre = preGain.next();
        const float post = postGain.next();
        const float w = wet.next();
        const float m = enable * w;

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i];
            float y = active.run<Mode> (x * pre, c);
            y *= post;
            channels[c][i] = m < 1.0f ? x + (y - x) * m : y;
        }

        enable += std::clamp (enableTarget - enable, -crossfadeStep, crossfadeStep);
    }
}
} // namespace orvel
