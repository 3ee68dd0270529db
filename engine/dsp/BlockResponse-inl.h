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

// One block of one channel: outputs into y (x may be y) and the S state variables in st carried
// past it. The state's terms are added last and the next state is a separate sum, so the chain
// from one block's state to the next is a multiply and S adds long.
template <int S>
HWY_INLINE void Block (const BlockResponse& r, double* st, const double* x, double* y)
{
    const DB d;
    const int N = (int) hn::Lanes (d);
    double in[kLength];
    for (int k = 0; k < kLength; ++k)
        in[k] = x[k];

    double fromInputs[S];
    for (int v = 0; v < S; ++v)
    {
        auto sum = hn::Zero (d);
        for (int k0 = 0; k0 < kLength; k0 += N)
            sum = hn::MulAdd (hn::Load (d, r.stateFromInput[v] + k0), hn::LoadU (d, in + k0), sum);
        fromInputs[v] = hn::GetLane (hn::SumOfLanes (d, sum));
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
        for (int v = S - 1; v >= 0; --v)
            acc = hn::MulAdd (hn::Load (d, r.fromState[v] + k0), hn::Set (d, st[v]), acc);
        hn::StoreU (acc, d, y + k0);
    }

    double next[S];
    for (int v = 0; v < S; ++v)
    {
        double fromState = 0.0;
        for (int t = 0; t < S; ++t)
            fromState += r.stateFromState[v][t] * st[t];
        next[v] = fromState + fromInputs[v];
    }
    for (int v = 0; v < S; ++v)
        st[v] = next[v];
}

// A filter with S state variables per channel (st[c]) over rows x[c] into y[c], c < chans; a row
// may be its own output. Samples past the last whole block take `step`, one at a time.
template <int S, class Step>
HWY_INLINE void Rows (const BlockResponse& r, double (&st)[2][S], Step step, const double* const* x, double* const* y, int chans, int n)
{
    int i = 0;
    for (; i + kLength <= n; i += kLength)
        for (int c = 0; c < chans; ++c)
            Block<S> (r, st[c], x[c] + i, y[c] + i);
    for (; i < n; ++i)
        for (int c = 0; c < chans; ++c)
            y[c][i] = step (st[c], x[c][i]);
}

// Biquad f (its coefficients and both channels' state) over the rows.
inline void BiquadRows (const BlockResponse& r, Biquad& f, const double* const* x, double* const* y, int chans, int n)
{
    double st[2][2] = { { f.z1[0], f.z2[0] }, { f.z1[1], f.z2[1] } };
    Rows (r, st, [&f] (double* s, double v) HWY_ATTR { return BlockResponse::biquadStep (f, s, v); }, x, y, chans, n);
    for (int c = 0; c < chans; ++c)
    {
        f.z1[c] = st[c][0];
        f.z2[c] = st[c][1];
    }
}

// One-pole smoothing v += (x - v) * coeff over the rows, state[c] holding v.
inline void OnePoleRows (const BlockResponse& r, double coeff, double* state, const double* const* x, double* const* y, int chans, int n)
{
    double st[2][1] = { { state[0] }, { state[1] } };
    Rows (r, st, [coeff] (double* s, double v) HWY_ATTR { return BlockResponse::onePoleStep (coeff, s, v); }, x, y, chans, n);
    for (int c = 0; c < chans; ++c)
        state[c] = st[c][0];
}

// Biquad f into the one-pole (state[c] holding its v) over the rows.
inline void CascadeRows (const BlockResponse& r, Biquad& f, double coeff, double* state, const double* const* x, double* const* y, int chans, int n)
{
    double st[2][3] = { { f.z1[0], f.z2[0], state[0] }, { f.z1[1], f.z2[1], state[1] } };
    Rows (r, st, [&f, coeff] (double* s, double v) HWY_ATTR { return BlockResponse::cascadeStep (f, coeff, s, v); }, x, y, chans, n);
    for (int c = 0; c < chans; ++c)
    {
        f.z1[c] = st[c][0];
        f.z2[c] = st[c][1];
        state[c] = st[c][2];
    }
}
} // namespace orvel::block::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
