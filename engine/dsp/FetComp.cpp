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

// The whole per-sample loop, one pass over the audio; both side-chain channels share a vector.
void ProcessFet (FetComp& f, float* const* channels, int numChannels, int numSamples)
{
    // Peaks at or below this (-9.5 dBFS, less a margin far above the log's error) sit
    // below the knee, where the target is exactly 0 and no log is needed.
    constexpr float kKneeFloor = 0.33490f;

    // The side-chain filter holds two channels; further channels are driven and
    // gained alike but do not feed the detector.
    const int detected = std::min (numChannels, 2);
    float deepest = 0.0f;

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp inRamp = f.inGain, outRamp = f.outGain, compRamp = f.compensation;
    float gr1 = f.gr1Db, gr2 = f.gr2Db;
    const float attack1 = f.attack1Coeff, release1 = f.release1Coeff;
    const float attack2 = f.attack2Coeff, release2 = f.release2Coeff;
    pr::PairBiquad side (f.sidechainFilter);

    // The serial part (ramps, side-chain filter, smoothers) stores each sample's reduction and
    // output gain; the conversion to a gain and the multiply then run as plain loops the compiler
    // vectorises.
    constexpr int kSpan = 256;
    float grs[kSpan], gains[kSpan];
    for (int start = 0; start < numSamples; start += kSpan)
    {
        const int span = std::min (kSpan, numSamples - start);
        for (int k = 0; k < span; ++k)
        {
            const int i = start + k;
            const float in = inRamp.next();
            const float out = outRamp.next();
            const float comp = compRamp.next();

            float pk = 0.0f;
            if (detected == 2)
            {
                // Both channels' filters step side by side, lane for lane the same arithmetic.
                const float x0 = channels[0][i] * in, x1 = channels[1][i] * in;
                channels[0][i] = x0;
                channels[1][i] = x1;
                for (int c = 2; c < numChannels; ++c)
                    channels[c][i] *= in;
                const auto y = side.process (pr::makePair ((double) x0, (double) x1));
                pk = std::max (std::abs ((float) pr::lane0 (y)), std::abs ((float) pr::lane1 (y)));
            }
            else
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    const float x = channels[c][i] * in;
                    channels[c][i] = x;
                    if (c < detected)
                        pk = std::max (pk, std::abs ((float) f.sidechainFilter.process ((double) x, c)));
                }
            }

            float target = 0.0f;
            if (pk > kKneeFloor)
            {
                const float over = fastmath::amplitudeToDb (pk) + 8.0f;
                if (over > 1.5f)
                    target = 0.75f * over;
                else if (over > -1.5f)
                    target = 0.75f * (over + 1.5f) * (over + 1.5f) / 6.0f;
            }

            const float c1 = target > gr1 ? attack1 : release1;
            const float c2 = target > gr2 ? attack2 : release2;
            gr1 = c1 * gr1 + (1.0f - c1) * target;
            gr2 = c2 * gr2 + (1.0f - c2) * target;

            const float w = std::clamp (gr1 / 12.0f, 0.0f, 1.0f);
            const float gr = (1.0f - w) * gr1 + w * gr2;

            grs[k] = gr;
            gains[k] = out * comp;
            deepest = std::min (deepest, -gr);
        }
        // No reduction is a gain of exactly 1: skip the conversion.
        for (int k = 0; k < span; ++k)
            gains[k] = grs[k] == 0.0f ? gains[k] : gains[k] * fastmath::dbToGain (-grs[k]);
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + start;
            for (int k = 0; k < span; ++k)
                x[k] *= gains[k];
        }
    }

    f.inGain = inRamp;
    f.outGain = outRamp;
    f.compensation = compRamp;
    f.gr1Db = gr1;
    f.gr2Db = gr2;
    if (detected == 2)
        side.store (f.sidechainFilter);
    f.lastGrDb = deepest;
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (ProcessFet);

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
    HWY_DYNAMIC_DISPATCH (ProcessFet) (*this, channels, numChannels, numSamples);
}
} // namespace orvel
#endif // HWY_ONCE
