// Biquads and one-poles over rows of doubles, a block of BlockResponse::kLength samples at a time:
// per block, the inputs' part runs across time in vectors and only the state's part waits on the
// previous block. Included once per SIMD target, hence no ordinary include guard.
#if defined(ORVEL_BLOCK_RESPONSE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVEL_BLOCK_RESPONSE_INL_H_
#undef ORVEL_BLOCK_RESPONSE_INL_H_
#else
#define ORVEL_BLOCK_RESPONSE_INL_H_
#endif

#include <hwy/highway.h>

#include "BlockResponse.h"

HWY_BEFORE_NAMESPACE();
namespace orvel::block::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

constexpr int kLength = BlockResponse::kLength;
using DB = hn::CappedTag<double, kLength>;

// One block of one channel: outputs into y (x may be y) and the state (s0, s1) carried past it.
// The state's terms are added last and the next state is a separate sum, so the chain from one
// block's state to the next is two multiplies and two adds long.
template <bool TwoStates>
HWY_INLINE void Block (const BlockResponse& r, double& s0, double& s1, const double* x, double* y)
{
    const DB d;
    const int N = (int) hn::Lanes (d);
    double in[kLength];
    for (int k = 0; k < kLength; ++k)
        in[k] = x[k];

    auto next0 = hn::Zero (d), next1 = hn::Zero (d);
    for (int k0 = 0; k0 < kLength; k0 += N)
    {
        const auto v = hn::LoadU (d, in + k0);
        next0 = hn::MulAdd (hn::Load (d, r.stateFromInput[0] + k0), v, next0);
        if constexpr (TwoStates)
            next1 = hn::MulAdd (hn::Load (d, r.stateFromInput[1] + k0), v, next1);
    }

    for (int k0 = 0; k0 < kLength; k0 += N)
    {
        // Two sums in flight over the inputs.
        auto even = hn::Mul (hn::Load (d, r.fromInput[0] + k0), hn::Set (d, in[0]));
        auto odd = hn::Zero (d);
        for (int j = 1; j < k0 + N; j += 2)
        {
            odd = hn::MulAdd (hn::Load (d, r.fromInput[j] + k0), hn::Set (d, in[j]), odd);
            if (j + 1 < k0 + N)
                even = hn::MulAdd (hn::Load (d, r.fromInput[j + 1] + k0), hn::Set (d, in[j + 1]), even);
        }
        auto acc = hn::Add (even, odd);
        if constexpr (TwoStates)
            acc = hn::MulAdd (hn::Load (d, r.fromState[1] + k0), hn::Set (d, s1), acc);
        acc = hn::MulAdd (hn::Load (d, r.fromState[0] + k0), hn::Set (d, s0), acc);
        hn::StoreU (acc, d, y + k0);
    }

    const double from0 = hn::GetLane (hn::SumOfLanes (d, next0));
    if constexpr (TwoStates)
    {
        const double from1 = hn::GetLane (hn::SumOfLanes (d, next1));
        const double n0 = (r.stateFromState[0][0] * s0 + r.stateFromState[0][1] * s1) + from0;
        const double n1 = (r.stateFromState[1][0] * s0 + r.stateFromState[1][1] * s1) + from1;
        s0 = n0;
        s1 = n1;
    }
    else
    {
        s0 = r.stateFromState[0][0] * s0 + from0;
    }
}

// Biquad f (its coefficients and both channels' state) over rows x[c] into y[c], c < chans; a row
// may be its own output. Samples past the last whole block run one at a time.
inline void BiquadRows (const BlockResponse& r, Biquad& f, const double* const* x, double* const* y, int chans, int n)
{
    double z1[2] = { f.z1[0], f.z1[1] }, z2[2] = { f.z2[0], f.z2[1] };
    int i = 0;
    for (; i + kLength <= n; i += kLength)
        for (int c = 0; c < chans; ++c)
            Block<true> (r, z1[c], z2[c], x[c] + i, y[c] + i);
    for (; i < n; ++i)
    {
        for (int c = 0; c < chans; ++c)
        {
            const double in = x[c][i];
            const double out = f.b0 * in + z1[c];
            z1[c] = f.b1 * in - f.a1 * out + z2[c];
            z2[c] = f.b2 * in - f.a2 * out;
            y[c][i] = out;
        }
    }
    for (int c = 0; c < chans; ++c)
    {
        f.z1[c] = z1[c];
        f.z2[c] = z2[c];
    }
}

// One-pole smoothing v += (x - v) * coeff over rows x[c] into y[c], state[c] holding v, c < chans.
inline void OnePoleRows (const BlockResponse& r, double coeff, double* state, const double* const* x, double* const* y, int chans, int n)
{
    double v[2] = { state[0], state[1] }, unused = 0.0;
    int i = 0;
    for (; i + kLength <= n; i += kLength)
        for (int c = 0; c < chans; ++c)
            Block<false> (r, v[c], unused, x[c] + i, y[c] + i);
    for (; i < n; ++i)
    {
        for (int c = 0; c < chans; ++c)
        {
            v[c] += (x[c][i] - v[c]) * coeff;
            y[c][i] = v[c];
        }
    }
    for (int c = 0; c < chans; ++c)
        state[c] = v[c];
}
} // namespace orvel::block::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
