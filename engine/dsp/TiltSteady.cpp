// The tilt cascade's fully busy steps, compiled once per SIMD target (Highway's foreach_target).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "TiltSteady.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "TiltSteady.h"

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// One step: every section j takes its pending input from src[2j + lane] and hands its output to
// dst[2j + 2 + lane]; the sections are independent within a step, so the whole step runs in full
// vectors. The same multiplies and adds as the per-section code, in the same order.
HWY_INLINE void steadyStep (TiltSteady& k, const double* HWY_RESTRICT src, double* HWY_RESTRICT dst)
{
    const hn::ScalableTag<double> d;
    const size_t lanes = hn::Lanes (d);
    for (size_t i = 0; i < (size_t) k.width; i += lanes)
    {
        const auto v = hn::LoadU (d, src + i);
        const auto s = hn::Load (d, k.state + i);
        hn::StoreU (hn::Add (hn::Mul (hn::Load (d, k.in + i), v), hn::Mul (hn::Load (d, k.mixState + i), s)), d, dst + i + 2);
        hn::Store (hn::Add (s, hn::Mul (hn::Load (d, k.twoCoeff + i), hn::Sub (v, s))), d, k.state + i);
    }
}

void TiltSteadySteps (TiltSteady& k, float* ch0, float* ch1, int from, int firstStep, int count, int sections, double outGain)
{
    const int out = 2 * sections;
    int t = firstStep;
    // Two pending buffers in turn.
    for (; t + 1 < count; t += 2)
    {
        k.a[0] = (double) ch0[from + t];
        k.a[1] = (double) ch1[from + t];
        steadyStep (k, k.a, k.b);
        int i = from + t - (sections - 1);
        ch0[i] = (float) (k.b[out] * outGain);
        ch1[i] = (float) (k.b[out + 1] * outGain);

        k.b[0] = (double) ch0[from + t + 1];
        k.b[1] = (double) ch1[from + t + 1];
        steadyStep (k, k.b, k.a);
        ++i;
        ch0[i] = (float) (k.a[out] * outGain);
        ch1[i] = (float) (k.a[out + 1] * outGain);
    }
    if (t < count)
    {
        k.a[0] = (double) ch0[from + t];
        k.a[1] = (double) ch1[from + t];
        steadyStep (k, k.a, k.b);
        const int i = from + t - (sections - 1);
        ch0[i] = (float) (k.b[out] * outGain);
        ch1[i] = (float) (k.b[out + 1] * outGain);
        for (int j = 0; j < TiltSteady::kWidth + 2; ++j)
            k.a[j] = k.b[j];
    }
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (TiltSteadySteps);

void TiltSteady::run (float* ch0, float* ch1, int from, int firstStep, int count, int sections, double outGain) noexcept
{
    width = (2 * sections + 7) / 8 * 8;
    HWY_DYNAMIC_DISPATCH (TiltSteadySteps) (*this, ch0, ch1, from, firstStep, count, sections, outGain);
}
} // namespace orvel
#endif // HWY_ONCE
