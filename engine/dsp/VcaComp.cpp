#include "VcaComp.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
VcaComp::VcaComp() noexcept
{
    makeup.current = makeup.target = 1.0f;
    makeup.length = 32;
}

void VcaComp::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 88200.0;
    detectorCoeff = (float) std::exp (-1.0 / (0.015 * sampleRate));
    attackCoeff = (float) std::exp (-1.0 / (0.012 * sampleRate));
    releaseCoeff = (float) std::exp (-1.0 / (0.16 * sampleRate));
    makeup.length = 64;
    detectorState = 0.0f;
    grDb = 0.0f;
    lastGrDb = 0.0f;
    setAmount (amount, true);
}

float VcaComp::gainReduction (float levelDb) const noexcept
{
    const float slope = 1.0f - 1.0f / ratio;
    const float w = kneeDb;
    const float over = levelDb - thresholdDb;
    if (over > 0.5f * w)
        return slope * over;
    if (over > -0.5f * w)
    {
        const float o = over + 0.5f * w;
        return slope * o * o / (2.0f * w);
    }
    return 0.0f;
}

void VcaComp::setAmount (float newAmount, bool snap) noexcept
{
    const float a10 = newAmount > 0.0f ? std::min (newAmount, 10.0f) : 0.0f; // NaN reads as 0
    if (! snap && std::abs (a10 - amount) < 0.0001f)
        return;

    amount = a10;
    const float a = amount * 0.1f;
    ratio = 1.0f + 7.0f * a;
    thresholdDb = -8.0f - 26.0f * std::pow (a, 0.7f);
    kneeDb = 8.0f;

    // Makeup restores 70 % of what a -18 dBFS signal loses.
    makeup.setTarget (std::pow (10.0f, 0.7f * gainReduction (-18.0f) / 20.0f));
    if (snap)
        makeup.snap();
}

void VcaComp::reset() noexcept
{
    detectorState = 0.0f;
    grDb = 0.0f;
    lastGrDb = 0.0f;
    makeup.snap();
}

void VcaComp::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        lastGrDb = 0.0f;
        return;
    }

    float deepest = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            p = std::max (p, channels[c][i] * channels[c][i]);

        detectorState = detectorCoeff * detectorState + (1.0f - detectorCoeff) * p;
        const float level = 20.0f * std::log10 (std::max (std::sqrt (detectorState), 1e-9f));
        const float target = gainReduction (level);

        const float coeff = target > grDb ? attackCoeff : releaseCoeff;
        grDb = coeff * grDb + (1.0f - coeff) * target;

        const float g = std::pow (10.0f, -0.05f * grDb) * makeup.next();
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;

        deepest = std::min (deepest, -grDb);
    }
    lastGrDb = deepest;
}
} // namespace orvel
