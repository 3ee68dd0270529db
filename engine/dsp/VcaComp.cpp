// The per-sample passes are compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "VcaComp.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "FastMathVec-inl.h"
#include "VcaComp.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace fm = orvel::fastmath::HWY_NAMESPACE;

// Each sample's largest square over the channels, across time. A NaN is passed over, as
// std::max (p, x * x) would.
HWY_INLINE void VcaPeakPower (float* const* channels, int numChannels, int start, int span, float* p)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes (d);
    int k = 0;
    for (; k + lanes <= span; k += lanes)
    {
        auto m = hn::Zero (d);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = hn::LoadU (d, channels[c] + start + k);
            const auto sq = hn::Mul (x, x);
            m = hn::IfThenElse (hn::Lt (m, sq), sq, m);
        }
        hn::StoreU (m, d, p + k);
    }
    for (; k < span; ++k)
    {
        float m = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            m = std::max (m, channels[c][start + k] * channels[c][start + k]);
        p[k] = m;
    }
}

// Amount 0 with no reduction left and the makeup at rest: only the detector moves.
void VcaDetectOnly (VcaComp& v, float* const* channels, int numChannels, int numSamples)
{
    constexpr int kSpan = 256;
    float p[kSpan];
    float detector = v.detectorState;
    const float k = v.detectorCoeff, rest = 1.0f - v.detectorCoeff;
    for (int start = 0; start < numSamples; start += kSpan)
    {
        const int span = std::min (kSpan, numSamples - start);
        VcaPeakPower (channels, numChannels, start, span, p);
        for (int i = 0; i < span; ++i)
            detector = k * detector + rest * p[i];
    }
    v.detectorState = detector;
}

// Passes over a span: the peak power, the detector, the static curve, the smoother with the makeup
// ramp, then the deepest reduction, the conversion to a gain and the multiply. Only the detector and
// the smoother (and a moving ramp) carry a dependency from sample to sample; the rest runs across time.
void ProcessVca (VcaComp& v, float* const* channels, int numChannels, int numSamples)
{
    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes (d);

    const float slope = 1.0f - 1.0f / v.ratio;
    const float halfKnee = 0.5f * v.kneeDb;
    const float twiceKnee = 2.0f * v.kneeDb;
    const float thresholdDb = v.thresholdDb;
    // Ratio 1 reduces nothing anywhere; otherwise detector powers at or below the knee's
    // foot (less a margin far above the log's error) give exactly 0 without a log.
    const bool flat = slope == 0.0f;
    const float kneeFloor = std::pow (10.0f, 0.1f * (thresholdDb - halfKnee)) * 0.9999f;

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp gainRamp = v.makeup;
    float detector = v.detectorState, gr = v.grDb;
    const float detK = v.detectorCoeff, detRest = 1.0f - v.detectorCoeff;
    const float attack = v.attackCoeff, attackRest = 1.0f - v.attackCoeff;
    const float release = v.releaseCoeff, releaseRest = 1.0f - v.releaseCoeff;
    // One lane, for a select the compiler cannot turn back into a branch.
    const hn::CappedTag<float, 1> d1;

    constexpr int kSpan = 256; // a multiple of every target's vector
    HWY_ALIGN float levels[kSpan];
    HWY_ALIGN float gains[kSpan];
    // Per lane, as a min over the samples that skips a NaN: merging the lanes in any order then
    // gives what one pass over the samples would.
    auto deepest = hn::Zero (d);
    for (int start = 0; start < numSamples; start += kSpan)
    {
        const int span = std::min (kSpan, numSamples - start);
        // The vector passes run over whole vectors; the tail of the last one is padding.
        const int padded = (int) hwy::RoundUpTo ((size_t) span, (size_t) lanes);

        VcaPeakPower (channels, numChannels, start, span, levels);
        std::fill (levels + span, levels + padded, 0.0f);
        auto detect = [&] (int k) HWY_ATTR
        {
            detector = detK * detector + detRest * levels[k];
            levels[k] = detector;
        };
        // The static curve on whole vectors of detector values; values at or below the knee's foot
        // (including 0, where the log is meaningless) take 0.
        auto curve = [&] (int from, int n) HWY_ATTR
        {
            if (flat)
            {
                std::fill (levels + from, levels + from + n, 0.0f);
                return;
            }
            for (int k = from; k < from + n; k += lanes)
            {
                const auto det = hn::Load (d, levels + k);
                const auto over = hn::Sub (fm::PowerToDb (d, det), hn::Set (d, thresholdDb));
                const auto c = fm::SoftKnee (d, over, slope, halfKnee, twiceKnee);
                hn::Store (hn::IfThenElseZero (hn::Gt (det, hn::Set (d, kneeFloor)), c), d, levels + k);
            }
        };
        // Both candidate steps, then the pick, keep the comparison off the chain.
        auto g = hn::Set (d1, gr);
        auto smooth = [&] (int k) HWY_ATTR
        {
            const auto t = hn::Set (d1, levels[k]);
            const auto up = hn::Add (hn::Mul (hn::Set (d1, attack), g), hn::Mul (hn::Set (d1, attackRest), t));
            const auto down = hn::Add (hn::Mul (hn::Set (d1, release), g), hn::Mul (hn::Set (d1, releaseRest), t));
            g = hn::IfThenElse (hn::Gt (t, g), up, down);
            levels[k] = hn::GetLane (g);
            gains[k] = gainRamp.next();
        };

        // The smoother runs half a span behind the detector in the same loop, so that the two
        // serial chains overlap; the curve runs on each half in between.
        const int half = span >= 4 * lanes ? (int) hwy::RoundUpTo ((size_t) (span + 1) / 2, (size_t) lanes) : span;
        for (int k = 0; k < half; ++k)
            detect (k);
        curve (0, half < span ? half : padded);
        const int rest = span - half;
        for (int k = 0; k < rest; ++k)
        {
            detect (half + k);
            smooth (k);
        }
        for (int k = rest; k < half; ++k)
            smooth (k);
        if (half < span)
            curve (half, padded - half);
        for (int k = half; k < span; ++k)
            smooth (k);
        gr = hn::GetLane (g);

        std::fill (gains + span, gains + padded, 1.0f);

        // No reduction is a gain of exactly 1: that sample keeps the plain makeup.
        for (int k = 0; k < padded; k += lanes)
        {
            hn::Store (fm::ReducedGain (d, hn::Load (d, levels + k), hn::Load (d, gains + k), deepest), d, gains + k);
        }
        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + start;
            for (int k = 0; k < span; ++k)
                x[k] *= gains[k];
        }
    }

    v.makeup = gainRamp;
    v.detectorState = detector;
    v.grDb = gr;
    v.lastGrDb = fm::DeepestOf (d, deepest);
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (VcaDetectOnly);
HWY_EXPORT (ProcessVca);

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

    // Ratio 1 with no reduction left and the makeup settled at 1: the audio passes unchanged
    // (a gain of exactly 1), so only the detector, which a later amount starts from, moves.
    if (1.0f - 1.0f / ratio == 0.0f && grDb == 0.0f && ! makeup.isMoving() && makeup.current == 1.0f)
    {
        HWY_DYNAMIC_DISPATCH (VcaDetectOnly) (*this, channels, numChannels, numSamples);
        grDb = 0.0f;
        lastGrDb = 0.0f;
        return;
    }
    HWY_DYNAMIC_DISPATCH (ProcessVca) (*this, channels, numChannels, numSamples);
}
} // namespace orvel
#endif // HWY_ONCE
