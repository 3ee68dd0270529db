// Shaper maths on Highway vectors of doubles, any width: included once per SIMD target from
// files that compile for several targets (hence no ordinary include guard). Each lane is
// computed on its own, so a lane's result never depends on what the other lanes hold.
#if defined(ORVEL_SIMD_MATH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVEL_SIMD_MATH_INL_H_
#undef ORVEL_SIMD_MATH_INL_H_
#else
#define ORVEL_SIMD_MATH_INL_H_
#endif

#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

HWY_BEFORE_NAMESPACE();
namespace orvel::simd::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// exp(-2|v|), the one exponential that both ln cosh v and tanh v need.
template <class D, class V>
HWY_INLINE V ExpMinusTwoAbs (D d, V v)
{
    return hn::Exp (d, hn::Mul (hn::Set (d, -2.0), hn::Abs (v)));
}

// ln cosh v without overflow, given e = exp(-2|v|): |v| + ln(1 + e) - ln 2. With e in [0, 1],
// ln of the rounded 1 + e is within about an ulp of 1 absolute, all the antiderivative needs, and
// spares log1p's correcting division.
template <class D, class V>
HWY_INLINE V LogCoshFromExp (D d, V v, V e)
{
    constexpr double kLn2 = 0.693147180559945309417;
    return hn::Sub (hn::Add (hn::Abs (v), hn::Log (d, hn::Add (hn::Set (d, 1.0), e))), hn::Set (d, kLn2));
}

template <class D, class V>
HWY_INLINE V LogCosh (D d, V v)
{
    return LogCoshFromExp (d, v, ExpMinusTwoAbs (d, v));
}

// tanh v, given e = exp(-2|v|); exactly odd.
template <class D, class V>
HWY_INLINE V TanhFromExp (D d, V v, V e)
{
    const V one = hn::Set (d, 1.0);
    return hn::CopySign (hn::Div (hn::Sub (one, e), hn::Add (one, e)), v);
}

template <class D, class V>
HWY_INLINE V TanhOneExp (D d, V v)
{
    return TanhFromExp (d, v, ExpMinusTwoAbs (d, v));
}
// Runs body (tag, i) over [0, n) in full vectors of the tag's lane count, the rest one lane at a time.
template <class D, class Body>
HWY_INLINE void AcrossTime (D d, int n, Body&& body)
{
    const int N = (int) hn::Lanes (d);
    int i = 0;
    for (; i + N <= n; i += N)
        body (d, i);
    for (; i < n; ++i)
        body (hn::CappedTag<hn::TFromD<D>, 1>(), i);
}

// First-order antiderivative tanh over a whole row: x[1..n] are the inputs, x[0] the previous
// pass's last one with its ln cosh in lc[0]. The ln cosh values do not depend on each other, so
// they run across time in full-width vectors, the exponentials in one loop and the logs in the
// next: each value's exp-then-log chain is too long for the processor to overlap enough of them
// in one loop. Only the fallback for a vanishing step needs the midpoint tanh (a repeated value
// is its own midpoint and reuses its exponential).
inline void AntialiasedTanhRow (double* x, double* lc, double* ex, double* y, int n)
{
    const hn::ScalableTag<double> d;
    AcrossTime (d, n, [&] (auto dd, int k) HWY_ATTR
    {
        hn::StoreU (ExpMinusTwoAbs (dd, hn::LoadU (dd, x + 1 + k)), dd, ex + 1 + k);
    });
    AcrossTime (d, n, [&] (auto dd, int k) HWY_ATTR
    {
        hn::StoreU (LogCoshFromExp (dd, hn::LoadU (dd, x + 1 + k), hn::LoadU (dd, ex + 1 + k)), dd, lc + 1 + k);
    });
    AcrossTime (d, n, [&] (auto dd, int k) HWY_ATTR
    {
        const auto v = hn::LoadU (dd, x + 1 + k);
        const auto prev = hn::LoadU (dd, x + k);
        const auto diff = hn::Sub (v, prev);
        auto q = hn::Div (hn::Sub (hn::LoadU (dd, lc + 1 + k), hn::LoadU (dd, lc + k)), diff);
        const auto tiny = hn::Lt (hn::Abs (diff), hn::Set (dd, 0.00001));
        if (! hn::AllFalse (dd, tiny))
        {
            const auto same = hn::Eq (v, prev);
            const auto mid = hn::Mul (hn::Set (dd, 0.5), hn::Add (v, prev));
            const auto e = hn::LoadU (dd, ex + 1 + k);
            const auto eMid = hn::AllTrue (dd, same) ? e : hn::IfThenElse (same, e, ExpMinusTwoAbs (dd, mid));
            q = hn::IfThenElse (tiny, TanhFromExp (dd, mid, eMid), q);
        }
        hn::StoreU (q, dd, y + k);
    });
}

// tanh over a row, across time.
inline void TanhRow (const double* x, double* y, int n)
{
    AcrossTime (hn::ScalableTag<double>(), n, [&] (auto dd, int k) HWY_ATTR
    {
        hn::StoreU (TanhOneExp (dd, hn::LoadU (dd, x + k)), dd, y + k);
    });
}
} // namespace orvel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
