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

// ln cosh v without overflow, given e = exp(-2|v|): |v| + ln(1 + e) - ln 2.
template <class D, class V>
HWY_INLINE V LogCoshFromExp (D d, V v, V e)
{
    constexpr double kLn2 = 0.693147180559945309417;
    return hn::Sub (hn::Add (hn::Abs (v), hn::Log1p (d, e)), hn::Set (d, kLn2));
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
HWY_INLINE V Tanh (D d, V v)
{
    return TanhFromExp (d, v, ExpMinusTwoAbs (d, v));
}
} // namespace orvel::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
