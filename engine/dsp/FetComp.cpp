// The per-sample passes are compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FetComp.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "FastMathVec-inl.h"
#include "PairBiquad-inl.h"
#include "FetComp.h"

#include <algorithm>
#include <cmath>

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace fm = orvel::fastmath::HWY_NAMESPACE;
namespace pr = orvel::pair::HWY_NAMESPACE;

// The two release stages. Both share a vector where the target has one: each computes both of
// its candidate steps and then picks one, so neither the comparison nor a branch sits on the path
// from one sample to the next. step() stores the two stages' reductions for the blend.
#if HWY_TARGET == HWY_SCALAR
struct FetSmoother
{
    float gr1, gr2;
    float attack1, release1, attack2, release2;

    explicit FetSmoother (const FetComp& f)
        : gr1 (f.gr1Db), gr2 (f.gr2Db),
          attack1 (f.attack1Coeff), release1 (f.release1Coeff), attack2 (f.attack2Coeff), release2 (f.release2Coeff)
    {
    }

    HWY_INLINE void step (float target, float* stages)
    {
        const float c1 = target > gr1 ? attack1 : release1;
        const float c2 = target > gr2 ? attack2 : release2;
        gr1 = c1 * gr1 + (1.0f - c1) * target;
        gr2 = c2 * gr2 + (1.0f - c2) * target;
        stages[0] = gr1;
        stages[1] = gr2;
    }

    float stage1() const { return gr1; }
    float stage2() const { return gr2; }
};
#else
struct FetSmoother
{
    using D = hn::FixedTag<float, 4>;
    using V = hn::Vec<D>;
    V gr, attack, attackRest, release, releaseRest; // lane 0 the first stage, lane 1 the second

    explicit FetSmoother (const FetComp& f)
    {
        const D d;
        gr = Lanes (d, f.gr1Db, f.gr2Db);
        attack = Lanes (d, f.attack1Coeff, f.attack2Coeff);
        release = Lanes (d, f.release1Coeff, f.release2Coeff);
        attackRest = hn::Sub (hn::Set (d, 1.0f), attack);
        releaseRest = hn::Sub (hn::Set (d, 1.0f), release);
    }

    static V Lanes (D d, float a, float b)
    {
        HWY_ALIGN float v[4] = { a, b, 0.0f, 0.0f };
        return hn::Load (d, v);
    }

    // Writes four floats, the last two spare.
    HWY_INLINE void step (float target, float* stages)
    {
        const D d;
        const V t = hn::Set (d, target);
        const V up = hn::Add (hn::Mul (attack, gr), hn::Mul (attackRest, t));
        const V down = hn::Add (hn::Mul (release, gr), hn::Mul (releaseRest, t));
        gr = hn::IfThenElse (hn::Gt (t, gr), up, down);
        hn::StoreU (gr, d, stages);
    }

    float stage1() const { return hn::GetLane (gr); }
    float stage2() const { return hn::ExtractLane (gr, 1); }
};
#endif

// The static curve, peak to target, on whole vectors across time; the log of a peak below the
// knee (including 0, where it is meaningless) is discarded.
HWY_INLINE void FetCurve (float* levels, int n)
{
    // Peaks at or below this (-9.5 dBFS, less a margin far above the log's error) sit
    // below the knee, where the target is exactly 0.
    constexpr float kKneeFloor = 0.33490f;
    const hn::ScalableTag<float> d;
    for (int k = 0; k < n; k += (int) hn::Lanes (d))
    {
        const auto pk = hn::Load (d, levels + k);
        const auto over = hn::Add (fm::AmplitudeToDb (d, pk), hn::Set (d, 8.0f));
        const auto curve = fm::SoftKnee (d, over, 0.75f, 1.5f, 6.0f); // 4:1, 3 dB knee
        hn::Store (hn::IfThenElseZero (hn::Gt (pk, hn::Set (d, kKneeFloor)), curve), d, levels + k);
    }
}

// Passes over a span: the ramps, the input drive, the side-chain filter, the static curve, the
// smoothers, then the blend, the conversion to a gain and the multiply. Only the filter and the
// smoothers carry a dependency from sample to sample; everything else runs across time.
void ProcessFet (FetComp& f, float* const* channels, int numChannels, int numSamples)
{
    // The side-chain filter holds two channels; further channels are driven and
    // gained alike but do not feed the detector.
    const int detected = std::min (numChannels, 2);

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp inRamp = f.inGain, outRamp = f.outGain, compRamp = f.compensation;
    FetSmoother sm (f);
    pr::PairBiquad side (f.sidechainFilter);
    Biquad::Channel mono (f.sidechainFilter, 0);

    const hn::ScalableTag<float> d;
    const int lanes = (int) hn::Lanes (d);
    constexpr int kSpan = 256; // a multiple of every target's vector
    HWY_ALIGN float levels[kSpan];
    HWY_ALIGN float gains[kSpan];
    HWY_ALIGN float stages[2 * kSpan + 2];
    float ins[kSpan], comps[kSpan];
    // Per lane, as a min over the samples that skips a NaN: merging the lanes in any order then
    // gives what one pass over the samples would.
    auto deepest = hn::Zero (d);
    for (int start = 0; start < numSamples; start += kSpan)
    {
        const int span = std::min (kSpan, numSamples - start);
        // The vector passes run over whole vectors; the tail of the last one is padding.
        const int padded = (int) hwy::RoundUpTo ((size_t) span, (size_t) lanes);

        inRamp.fill (ins, span);
        outRamp.fill (gains, span);
        compRamp.fill (comps, span);
        for (int k = 0; k < span; ++k)
            gains[k] *= comps[k];
        std::fill (gains + span, gains + padded, 0.0f);

        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + start;
            for (int k = 0; k < span; ++k)
                x[k] *= ins[k];
        }

        std::fill (levels + span, levels + padded, 0.0f);
        if (detected == 2)
        {
            // Both channels' filters step side by side, lane for lane the same arithmetic. The
            // smoothers run half a span behind the filter in the same loop, so that the two chains
            // overlap.
            const float* x0 = channels[0] + start;
            const float* x1 = channels[1] + start;
            auto peak = [&] (int k) HWY_ATTR
            {
                const auto y = side.process (pr::makePair ((double) x0[k], (double) x1[k]));
                levels[k] = std::max (std::abs ((float) pr::lane0 (y)), std::abs ((float) pr::lane1 (y)));
            };
            const int half = span >= 4 * lanes ? (int) hwy::RoundUpTo ((size_t) (span + 1) / 2, (size_t) lanes) : span;
            for (int k = 0; k < half; ++k)
                peak (k);
            FetCurve (levels, half < span ? half : padded);
            const int rest = span - half;
            for (int k = 0; k < rest; ++k)
            {
                peak (half + k);
                sm.step (levels[k], stages + 2 * k);
            }
            for (int k = rest; k < half; ++k)
                sm.step (levels[k], stages + 2 * k);
            if (half < span)
                FetCurve (levels + half, padded - half);
            for (int k = half; k < span; ++k)
                sm.step (levels[k], stages + 2 * k);
        }
        else
        {
            if (detected == 1)
            {
                const float* x0 = channels[0] + start;
                for (int k = 0; k < span; ++k)
                    levels[k] = std::abs ((float) mono.process ((double) x0[k]));
            }
            else
            {
                std::fill (levels, levels + span, 0.0f);
            }
            FetCurve (levels, padded);
            for (int k = 0; k < span; ++k)
                sm.step (levels[k], stages + 2 * k);
        }
        std::fill (stages + 2 * span, stages + 2 * padded, 0.0f);

        // The stages' blend, the deepest reduction and the gain. The clamp is a max and a min: they
        // differ from it only for a NaN, which the blend passes on anyway. No reduction is a gain of
        // exactly 1: that sample keeps the plain output gain.
        for (int k = 0; k < padded; k += lanes)
        {
            auto gr1 = hn::Zero (d), gr2 = hn::Zero (d);
            hn::LoadInterleaved2 (d, stages + 2 * k, gr1, gr2);
            const auto w = hn::Min (hn::Max (hn::Div (gr1, hn::Set (d, 12.0f)), hn::Zero (d)), hn::Set (d, 1.0f));
            const auto gr = hn::Add (hn::Mul (hn::Sub (hn::Set (d, 1.0f), w), gr1), hn::Mul (w, gr2));
            hn::Store (fm::ReducedGain (d, gr, hn::Load (d, gains + k), deepest), d, gains + k);
        }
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
    f.gr1Db = sm.stage1();
    f.gr2Db = sm.stage2();
    if (detected == 2)
        side.store (f.sidechainFilter);
    else if (detected == 1)
        mono.store (f.sidechainFilter, 0);
    f.lastGrDb = fm::DeepestOf (d, deepest);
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
