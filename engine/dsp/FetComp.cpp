#include "FetComp.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

void initRamp (LinearRamp& r) noexcept
{
    r.current = r.target = 1.0f;
    r.step = 0.0f;
    r.remaining = 0;
    r.length = 32;
}
} // namespace

FetComp::FetComp() noexcept
{
    initRamp (inGain);
    initRamp (outGain);
    initRamp (compensation);
}

float FetComp::driveGain (float knob) noexcept
{
    const float v = knob > 0.0f ? std::min (knob, 10.0f) : 0.0f; // NaN reads as 0
    return std::pow (10.0f, (v - 5.0f) * 3.0f / 20.0f);
}

void FetComp::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 88200.0;
    attack1Coeff = (float) std::exp (-1.0 / (0.0006 * sampleRate));
    release1Coeff = (float) std::exp (-1.0 / (0.18 * sampleRate));
    attack2Coeff = (float) std::exp (-1.0 / (0.0006 * sampleRate));
    release2Coeff = (float) std::exp (-1.0 / (0.06 * sampleRate));
    computeSidechain();
    inGain.length = outGain.length = compensation.length = 64;
    gr1Db = gr2Db = lastGrDb = 0.0f;
    sidechainFilter.clear();
    inGain.snap();
    outGain.snap();
    compensation.snap();
}

void FetComp::setInput (float crushIn) noexcept
{
    const float g = driveGain (crushIn);
    inGain.setTarget (g);
    compensation.setTarget (1.0f / g);
}

void FetComp::setOutput (float crushOut) noexcept
{
    outGain.setTarget (driveGain (crushOut));
}

void FetComp::setSidechainHz (double hz) noexcept
{
    if (std::abs (hz - sidechainHz) < 0.5)
        return;
    sidechainHz = hz;
    computeSidechain();
}

void FetComp::reset() noexcept
{
    gr1Db = gr2Db = lastGrDb = 0.0f;
    sidechainFilter.clear();
    inGain.snap();
    outGain.snap();
    compensation.snap();
}

void FetComp::computeSidechain() noexcept
{
    const double f = sidechainHz < 1.0 ? 1.0 : std::min (sidechainHz, 0.49 * sampleRate);
    const double w = 2.0 * kPi * f / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cw) * 0.5 / a0;
    sidechainFilter.setCoefficients (b0, -(1.0 + cw) / a0, b0, -2.0 * cw / a0, (1.0 - alpha) / a0);
}

void FetComp::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        lastGrDb = 0.0f;
        return;
    }

    // The side-chain filter holds two channels; further channels are driven and
    // gained alike but do not feed the detector.
    const int detected = std::min (numChannels, 2);
    float deepest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = inGain.next();
        const float out = outGain.next();
        const float comp = compensation.next();

        float pk = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = channels[c][i] * in;
            channels[c][i] = x;
            if (c < detected)
            {
                const float y = (float) sidechainFilter.process ((double) x, c);
                pk = std::max (pk, std::abs (y));
            }
        }

        const float over = 20.0f * std::log10 (std::max (pk, 1e-9f)) + 8.0f;
        float target = 0.0f;
        if (over > 1.5f)
            target = 0.75f * over;
        else if (over > -1.5f)
            target = 0.75f * (over + 1.5f) * (over + 1.5f) / 6.0f;

        const float c1 = target > gr1Db ? attack1Coeff : release1Coeff;
        const float c2 = target > gr2Db ? attack2Coeff : release2Coeff;
        gr1Db = c1 * gr1Db + (1.0f - c1) * target;
        gr2Db = c2 * gr2Db + (1.0f - c2) * target;

        const float w = std::clamp (gr1Db / 12.0f, 0.0f, 1.0f);
        const float gr = (1.0f - w) * gr1Db + w * gr2Db;

        const float g = out * comp * std::pow (10.0f, -0.05f * gr);
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;

        deepest = std::min (deepest, -gr);
    }
    lastGrDb = deepest;
}
} // namespace orvel
