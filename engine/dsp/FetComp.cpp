// The detector pass is compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FetComp.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "PairBiquad-inl.h"
#include "FetComp.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>


HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace pr = orvel::pair::HWY_NAMESPACE;

// Peak of the high-passed detector channels per sample, into f.peaks.
void FetSidechainPeaks (FetComp& f, float* const* channels, int detected, int from, int n)
{
    if (detected == 2)
    {
        // Both channels' filters step side by side, lane for lane the same arithmetic.
        pr::PairBiquad side (f.sidechainFilter);
        const float* x0 = channels[0] + from;
        const float* x1 = channels[1] + from;
        for (int i = 0; i < n; ++i)
        {
            const auto y = side.process (pr::makePair ((double) x0[i], (double) x1[i]));
            f.peaks[i] = std::max (std::abs ((float) pr::lane0 (y)), std::abs ((float) pr::lane1 (y)));
        }
        side.store (f.sidechainFilter);
        return;
    }
    if (detected < 1)
    {
        std::fill (f.peaks, f.peaks + n, 0.0f);
        return;
    }
    Biquad::Channel side (f.sidechainFilter, 0);
    const float* x = channels[0] + from;
    for (int i = 0; i < n; ++i)
        f.peaks[i] = std::abs ((float) side.process ((double) x[i]));
    side.store (f.sidechainFilter, 0);
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (FetSidechainPeaks);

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

    // Peaks at or below this (-9.5 dBFS, less a margin far above the log's error) sit
    // below the knee, where the target is exactly 0 and no log is needed.
    constexpr float kKneeFloor = 0.33490f;

    // The side-chain filter holds two channels; further channels are driven and
    // gained alike but do not feed the detector.
    const int detected = std::min (numChannels, 2);
    float deepest = 0.0f;

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp inRamp = inGain, outRamp = outGain, compRamp = compensation;
    float gr1 = gr1Db, gr2 = gr2Db;

    for (int from = 0; from < numSamples; from += kChunk)
    {
        const int n = std::min (kChunk, numSamples - from);

        // The drive, then the detector's peaks: a pass of its own so both side-chain channels
        // can share a vector.
        for (int i = from; i < from + n; ++i)
        {
            const float in = inRamp.next();
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= in;
        }
        HWY_DYNAMIC_DISPATCH (FetSidechainPeaks) (*this, channels, detected, from, n);

        for (int k = 0; k < n; ++k)
        {
            const int i = from + k;
            const float out = outRamp.next();
            const float comp = compRamp.next();
            const float pk = peaks[k];

            float target = 0.0f;
            if (pk > kKneeFloor)
            {
                const float over = fastmath::amplitudeToDb (pk) + 8.0f;
                if (over > 1.5f)
                    target = 0.75f * over;
                else if (over > -1.5f)
                    target = 0.75f * (over + 1.5f) * (over + 1.5f) / 6.0f;
            }

            const float c1 = target > gr1 ? attack1Coeff : release1Coeff;
            const float c2 = target > gr2 ? attack2Coeff : release2Coeff;
            gr1 = c1 * gr1 + (1.0f - c1) * target;
            gr2 = c2 * gr2 + (1.0f - c2) * target;

            const float w = std::clamp (gr1 / 12.0f, 0.0f, 1.0f);
            const float gr = (1.0f - w) * gr1 + w * gr2;

            // No reduction is a gain of exactly 1: skip the conversion.
            const float g = gr == 0.0f ? out * comp : out * comp * fastmath::dbToGain (-gr);
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= g;

            deepest = std::min (deepest, -gr);
        }
    }

    inGain = inRamp;
    outGain = outRamp;
    compensation = compRamp;
    gr1Db = gr1;
    gr2Db = gr2;
    lastGrDb = deepest;
}
} // namespace orvel
#endif // HWY_ONCE
