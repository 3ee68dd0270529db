/*
 * High-passes up to two channels through two state-variable sections in series, gliding the cutoff
 * in the log domain and crossfading with the dry signal when switched on or off. applyRule only
 * sets the target and the enabled flag; process moves logCutoff and blend towards them sample by
 * sample and refreshes the coefficients whenever the cutoff has moved. Once nothing moves, a
 * shorter loop takes over.
 */
#include "LowCut.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// Dampings of the two sections of a 4th-order Butterworth: 2 cos(pi/8), 2 cos(3pi/8).
constexpr double kDamping[2] = { 1.847759065022573, 0.7653668647301796 };
constexpr float kOffAtOrBelow = 19.5f;
} // namespace

LowCut::LowCut() noexcept
{
    logCutoff = logTarget = std::log (20.0);
    prepare (sampleRate, numChannels);
}

void LowCut::prepare (double hostRate, int channels) noexcept
{
    sampleRate = hostRate > 0.0 ? hostRate : 48000.0;
    numChannels = std::clamp (channels, 1, 2);
    // A full fade lasts 20 ms: 960 steps at 48 kHz. The floor of 1 keeps a step from exceeding the
    // whole fade.
    blendStep = 1.0 / std::max (0.02 * sampleRate, 1.0);
    logCoeff = 1.0 - std::exp (-1.0 / (0.05 * sampleRate));
    // Matches no log of a cutoff from 20 Hz up (about 3.0 or more), so the next processed sample
    // recomputes the coefficients for the new rate.
    lastLog = -1.0;
    clearState();
}

// Returns 0 for off. Half the crossover caps the cutoff: 80 Hz with a crossover at 90 gives 45,
// but with one at 30 gives 15, which is off. Results between 19.5 and 20 become 20.
float LowCut::cutoffFor (float lowCutHz, float crossoverHz, double hostRate) noexcept
{
    // Negated so that a NaN also counts as off.
    if (! (lowCutHz > kOffAtOrBelow))
        return 0.0f;
    const float e = std::min (0.5f * crossoverHz, lowCutHz);
    if (! (e > kOffAtOrBelow))
        return 0.0f;
    if (e < 20.0f)
        return 20.0f;
    return (float) std::min (0.45 * hostRate, (double) e);
}

void LowCut::applyRule (float lowCutHz, float crossoverHz) noexcept
{
    const float c = cutoffFor (lowCutHz, crossoverHz, sampleRate);
    enabled = c > 0.0f;
    // When off, the old target stays, so the fade-out runs on at a valid cutoff.
    if (enabled)
        logTarget = std::log ((double) c);
}

void LowCut::reset (float lowCutHz, float crossoverHz) noexcept
{
    clearState();
    applyRule (lowCutHz, crossoverHz);
    if (enabled)
    {
        logCutoff = logTarget;
        blend = 1.0;
    }
    else
    {
        blend = 0.0;
    }
}

double LowCut::getCutoffHz() const noexcept { return std::exp (logCutoff); }
double LowCut::getTargetHz() const noexcept { return std::exp (logTarget); }

void LowCut::clearState() noexcept
{
    for (auto& ch : state)
        for (auto& s : ch)
            s = {};
}

void LowCut::computeCoefficients() noexcept
{
    lastLog = logCutoff;
    // The tangent prewarps the cutoff: a quarter of the sample rate gives g = 1, and the first
    // section's c1 is then 1 / 3.848, about 0.26.
    const double g = std::tan (kPi * std::exp (logCutoff) / sampleRate);
    for (int s = 0; s < 2; ++s)
    {
        const double c1 = 1.0 / (1.0 + g * (g + kDamping[s]));
        const double c2 = g * c1;
        coeffs[s] = { c1, c2, g * c2 };
    }
}

void LowCut::process (float* const* channels, int numChannelsIn, int numSamples) noexcept
{
    if (blend <= 0.0)
    {
        if (! enabled)
            return; // fully off: dry, state left as it was
        // Switching on from fully off: start clean at the target cutoff.
        clearState();
        logCutoff = logTarget;
    }

    // Channels beyond the prepared count pass through dry.
    const int chans = std::min (numChannels, numChannelsIn);

    // Settled (at the cutoff, fully on): the same sections with their state in locals, so it
    // stays in registers across the block.
    if (enabled && logCutoff == logTarget && logCutoff == lastLog && blend >= 1.0)
    {
        for (int c = 0; c < chans; ++c)
        {
            SectionState st[2] = { state[c][0], state[c][1] };
            const SectionCoeffs k[2] = { coeffs[0], coeffs[1] };
            float* x = channels[c];
            for (int i = 0; i < numSamples; ++i)
            {
                double v = x[i];
                for (int s = 0; s < 2; ++s)
                {
                    const double d = v - st[s].ic2eq;
                    const double bp = k[s].c1 * st[s].ic1eq + k[s].c2 * d;
                    const double lp = st[s].ic2eq + k[s].c2 * st[s].ic1eq + k[s].c3 * d;
                    st[s].ic1eq = 2.0 * bp - st[s].ic1eq;
                    st[s].ic2eq = 2.0 * lp - st[s].ic2eq;
                    v = v - kDamping[s] * bp - lp;
                }
                // blend is exactly 1 here: x + 1 * (v - x), as the general loop computes it.
                x[i] = (float) ((double) x[i] + 1.0 * (v - (double) x[i]));
            }
            state[c][0] = st[0];
            state[c][1] = st[1];
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (enabled)
        {
            const double diff = logTarget - logCutoff;
            // The exponential glide only creeps towards its target; landing exactly on it is what
            // lets the settled loop's equality test succeed.
            if (std::abs (diff) < 1e-6)
                logCutoff = logTarget;
            else
                logCutoff += diff * logCoeff;
        }

        if (logCutoff != lastLog)
            computeCoefficients();

        // Clamping makes the ends exactly 0 and 1, which the early return and the settled loop
        // test for.
        blend = enabled ? std::min (1.0, blend + blendStep) : std::max (0.0, blend - blendStep);

        for (int c = 0; c < chans; ++c)
        {
            const double x = channels[c][i];
            double v = x;
            for (int s = 0; s < 2; ++s)
            {
                auto& st = state[c][s];
                const auto& k = coeffs[s];
                const double d = v - st.ic2eq;
                const double bp = k.c1 * st.ic1eq + k.c2 * d;
                const double lp = st.ic2eq + k.c2 * st.ic1eq + k.c3 * d;
                st.ic1eq = 2.0 * bp - st.ic1eq;
                st.ic2eq = 2.0 * lp - st.ic2eq;
                // Input less damped band-pass less low-pass leaves the high-pass, which feeds the
                // next section.
                v = v - kDamping[s] * bp - lp;
            }
            channels[c][i] = (float) (x + blend * (v - x));
        }
    }
}
} // namespace orvel
