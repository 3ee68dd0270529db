#include "VcaComp.h"

#include "FastMath.h"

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

    const float slope = 1.0f - 1.0f / ratio;
    const float halfKnee = 0.5f * kneeDb;
    // Ratio 1 reduces nothing anywhere; otherwise detector powers at or below the knee's
    // foot (less a margin far above the log's error) give exactly 0 without a log.
    const bool flat = slope == 0.0f;
    const float kneeFloor = std::pow (10.0f, 0.1f * (thresholdDb - halfKnee)) * 0.9999f;

    // Ratio 1 with no reduction left and the makeup settled at 1: the audio passes unchanged
    // (a gain of exactly 1), so only the detector, which a later amount starts from, moves.
    if (flat && grDb == 0.0f && ! makeup.isMoving() && makeup.current == 1.0f)
    {
        float detector = detectorState;
        const float k = detectorCoeff, rest = 1.0f - detectorCoeff;
        for (int i = 0; i < numSamples; ++i)
        {
            float p = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                p = std::max (p, channels[c][i] * channels[c][i]);
            detector = k * detector + rest * p;
        }
        detectorState = detector;
        grDb = 0.0f;
        lastGrDb = 0.0f;
        return;
    }

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp gainRamp = makeup;
    float detector = detectorState, gr = grDb;

    // Passes over a span: the detector (serial), the static curve, the smoother (serial), then the
    // conversion to a gain and the multiply. The curve and the gain are plain loops the compiler
    // vectorises.
    constexpr int kSpan = 256;
    float grs[kSpan], gains[kSpan];
    float deepest = 0.0f;
    for (int start = 0; start < numSamples; start += kSpan)
    {
        const int span = std::min (kSpan, numSamples - start);
        for (int k = 0; k < span; ++k)
        {
            const int i = start + k;
            float p = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                p = std::max (p, channels[c][i] * channels[c][i]);
            detector = detectorCoeff * detector + (1.0f - detectorCoeff) * p;
            grs[k] = detector;
        }
        // The static curve on every detector value, as selects so it vectorises; values at or
        // below the knee's foot (including 0, where the log is meaningless) take 0.
        for (int k = 0; k < span; ++k)
        {
            const float d = grs[k];
            const float over = fastmath::powerToDb (d) - thresholdDb;
            const float o = over + halfKnee;
            const float curve = over > halfKnee ? slope * over : (over > -halfKnee ? slope * o * o / (2.0f * kneeDb) : 0.0f);
            grs[k] = (! flat && d > kneeFloor) ? curve : 0.0f;
        }
        for (int k = 0; k < span; ++k)
        {
            const float target = grs[k];
            const float coeff = target > gr ? attackCoeff : releaseCoeff;
            gr = coeff * gr + (1.0f - coeff) * target;

            grs[k] = gr;
            gains[k] = gainRamp.next();
            deepest = std::min (deepest, -gr);
        }
        // No reduction is a gain of exactly 1: skip the conversion.
        for (int k = 0; k < span; ++k)
            gains[k] = grs[k] == 0.0f ? gains[k] : fastmath::dbToGain (-grs[k]) * gains[k];
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + start;
            for (int k = 0; k < span; ++k)
                x[k] *= gains[k];
        }
    }
    makeup = gainRamp;
    detectorState = detector;
    grDb = gr;
    lastGrDb = deepest;
}
} // namespace orvel
