// FastMath's dB conversions on Highway float vectors of any width, lane for lane the same
// arithmetic as the scalar ones (so the same bits), for loops that run across time, and the
// compressors' shared steps built on them. Included once per SIMD target, hence no ordinary
// include guard.
#if defined(ORVEL_FAST_MATH_VEC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVEL_FAST_MATH_VEC_INL_H_
#undef ORVEL_FAST_MATH_VEC_INL_H_
#else
#define ORVEL_FAST_MATH_VEC_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvel::fastmath::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// fastmath::powerToDb.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V PowerToDb (D d, V x)
{
    const hn::RebindToSigned<D> di;
    const auto bits = hn::BitCast (di, x);
    auto e = hn::Sub (hn::And (hn::ShiftRight<23> (bits), hn::Set (di, 0xff)), hn::Set (di, 127));
    auto m = hn::BitCast (d, hn::Or (hn::And (bits, hn::Set (di, 0x7fffff)), hn::Set (di, 0x3f800000)));
    const auto big = hn::Gt (m, hn::Set (d, 1.41421356f));
    m = hn::IfThenElse (big, hn::Mul (m, hn::Set (d, 0.5f)), m);
    e = hn::Add (e, hn::IfThenElseZero (hn::RebindMask (di, big), hn::Set (di, 1)));

    const auto one = hn::Set (d, 1.0f);
    const auto s = hn::Div (hn::Sub (m, one), hn::Add (m, one));
    const auto z = hn::Mul (s, s);
    auto series = hn::Add (hn::Set (d, 2.0f / 7.0f), hn::Mul (z, hn::Set (d, 2.0f / 9.0f)));
    series = hn::Add (hn::Set (d, 2.0f / 5.0f), hn::Mul (z, series));
    series = hn::Add (hn::Set (d, 2.0f / 3.0f), hn::Mul (z, series));
    series = hn::Add (hn::Set (d, 2.0f), hn::Mul (z, series));
    constexpr float kDbPerOctave = 3.01029995663981195f;
    constexpr float kDbPerNeper = 4.34294481903251828f;
    return hn::Add (hn::Mul (hn::ConvertTo (d, e), hn::Set (d, kDbPerOctave)),
                    hn::Mul (hn::Set (d, kDbPerNeper), hn::Mul (s, series)));
}

// fastmath::amplitudeToDb.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V AmplitudeToDb (D d, V x)
{
    return hn::Mul (hn::Set (d, 2.0f), PowerToDb (d, x));
}

// fastmath::dbToGain. A NaN comes out NaN, whatever its scale.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V DbToGain (D d, V db)
{
    const hn::RebindToSigned<D> di;
    constexpr float kOctavesPerDb = 0.166096404744368118f;
    auto y = hn::Mul (db, hn::Set (d, kOctavesPerDb));
    // Compares, not Min/Max, so that a NaN passes through as in the scalar code.
    const auto lo = hn::Set (d, -126.0f), hi = hn::Set (d, 127.0f);
    y = hn::IfThenElse (hn::Lt (y, lo), lo, hn::IfThenElse (hn::Gt (y, hi), hi, y));
    const auto round = hn::Set (d, 12582912.0f);
    const auto k = hn::Sub (hn::Add (y, round), round);
    const auto t = hn::Mul (hn::Sub (y, k), hn::Set (d, 0.693147180559945309f));
    auto p = hn::Add (hn::Set (d, 1.0f / 720.0f), hn::Mul (t, hn::Set (d, 1.0f / 5040.0f)));
    p = hn::Add (hn::Set (d, 1.0f / 120.0f), hn::Mul (t, p));
    p = hn::Add (hn::Set (d, 1.0f / 24.0f), hn::Mul (t, p));
    p = hn::Add (hn::Set (d, 1.0f / 6.0f), hn::Mul (t, p));
    p = hn::Add (hn::Set (d, 0.5f), hn::Mul (t, p));
    p = hn::Add (hn::Set (d, 1.0f), hn::Mul (t, p));
    p = hn::Add (hn::Set (d, 1.0f), hn::Mul (t, p));
    const auto scale = hn::BitCast (d, hn::ShiftLeft<23> (hn::Add (hn::ConvertTo (di, k), hn::Set (di, 127))));
    return hn::Mul (p, scale);
}
// A compressor's soft-knee curve: the reduction in dB for a level `over` dB above the threshold,
// 0 below the knee, slope * over above it, the quadratic between (halfKnee and twiceKnee are half
// and twice the knee's width).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V SoftKnee (D d, V over, float slope, float halfKnee, float twiceKnee)
{
    const auto o = hn::Add (over, hn::Set (d, halfKnee));
    const auto line = hn::Mul (hn::Set (d, slope), over);
    const auto knee = hn::Div (hn::Mul (hn::Mul (hn::Set (d, slope), o), o), hn::Set (d, twiceKnee));
    return hn::IfThenElse (hn::Gt (over, hn::Set (d, halfKnee)), line,
                           hn::IfThenElseZero (hn::Gt (over, hn::Set (d, -halfKnee)), knee));
}

// `gain` with a reduction of `reductionDb` applied; no reduction leaves it exactly as it is.
// `deepest` keeps, per lane, the lowest -reductionDb seen, skipping a NaN as std::min does.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V ReducedGain (D d, V reductionDb, V gain, V& deepest)
{
    const auto negative = hn::Neg (reductionDb);
    deepest = hn::IfThenElse (hn::Lt (negative, deepest), negative, deepest);
    return hn::IfThenElse (hn::Eq (reductionDb, hn::Zero (d)), gain, hn::Mul (gain, DbToGain (d, negative)));
}

// The lanes of ReducedGain's `deepest` merged into one value, 0 or below.
template <class D, class V = hn::Vec<D>>
HWY_INLINE float DeepestOf (D d, V deepest)
{
    HWY_ALIGN float lanes[HWY_MAX_BYTES / sizeof (float)];
    hn::Store (deepest, d, lanes);
    float all = 0.0f;
    for (size_t k = 0; k < hn::Lanes (d); ++k)
        all = lanes[k] < all ? lanes[k] : all;
    return all;
}
} // namespace orvel::fastmath::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
