// A biquad on two channels side by side (lane 0 channel 0, lane 1 channel 1), with Biquad's own
// arithmetic (process) or a shorter dependency chain (processShort): one two-lane vector where the SIMD target has one, two plain chains on Highway's
// one-lane scalar target. Included once per SIMD target, hence no ordinary include guard.
#if defined(ORVEL_PAIR_BIQUAD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVEL_PAIR_BIQUAD_INL_H_
#undef ORVEL_PAIR_BIQUAD_INL_H_
#else
#define ORVEL_PAIR_BIQUAD_INL_H_
#endif

#include <hwy/highway.h>

#include "Biquad.h"

HWY_BEFORE_NAMESPACE();
namespace orvel::pair::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
struct Pair
{
    double v[2];
};
HWY_INLINE Pair makePair (double a, double b) { return { { a, b } }; }
HWY_INLINE double lane0 (Pair p) { return p.v[0]; }
HWY_INLINE double lane1 (Pair p) { return p.v[1]; }

struct PairBiquad
{
    Biquad::Channel c0, c1;
    explicit PairBiquad (const Biquad& f) : c0 (f, 0), c1 (f, 1) {}
    HWY_INLINE Pair process (Pair x) { return { { c0.process (x.v[0]), c1.process (x.v[1]) } }; }
    HWY_INLINE Pair processShort (Pair x) { return { { shortChain (c0, x.v[0]), shortChain (c1, x.v[1]) } }; }
    static HWY_INLINE double shortChain (Biquad::Channel& c, double x)
    {
        const double y = c.b0 * x + c.z1;
        c.z1 = (c.b1 * x + c.z2) - c.a1 * y;
        c.z2 = c.b2 * x - c.a2 * y;
        return y;
    }
    void store (Biquad& f) const
    {
        c0.store (f, 0);
        c1.store (f, 1);
    }
};
// v + (target - v) k, the one-pole step.
HWY_INLINE Pair onePole (Pair v, Pair target, double k)
{
    return { { v.v[0] + (target.v[0] - v.v[0]) * k, v.v[1] + (target.v[1] - v.v[1]) * k } };
}
HWY_INLINE Pair absPair (Pair p) { return { { p.v[0] < 0.0 ? -p.v[0] : p.v[0], p.v[1] < 0.0 ? -p.v[1] : p.v[1] } }; }
HWY_INLINE Pair scalePair (Pair p, double k) { return { { p.v[0] * k, p.v[1] * k } }; }
HWY_INLINE Pair addPair (Pair a, Pair b) { return { { a.v[0] + b.v[0], a.v[1] + b.v[1] } }; }
HWY_INLINE Pair subPair (Pair a, Pair b) { return { { a.v[0] - b.v[0], a.v[1] - b.v[1] } }; }
HWY_INLINE Pair loadPair (const double* p) { return { { p[0], p[1] } }; }
HWY_INLINE void storePair (Pair p, double* d) { d[0] = p.v[0]; d[1] = p.v[1]; }
#else
using D2 = hn::FixedTag<double, 2>;
using Pair = hn::Vec<D2>;
HWY_INLINE Pair makePair (double a, double b) { return hn::InterleaveLower (D2(), hn::Set (D2(), a), hn::Set (D2(), b)); }
HWY_INLINE double lane0 (Pair p) { return hn::GetLane (p); }
HWY_INLINE double lane1 (Pair p) { return hn::ExtractLane (p, 1); }
HWY_INLINE Pair onePole (Pair v, Pair target, double k) { return hn::MulAdd (hn::Sub (target, v), hn::Set (D2(), k), v); }
HWY_INLINE Pair absPair (Pair p) { return hn::Abs (p); }
HWY_INLINE Pair scalePair (Pair p, double k) { return hn::Mul (p, hn::Set (D2(), k)); }
HWY_INLINE Pair addPair (Pair a, Pair b) { return hn::Add (a, b); }
HWY_INLINE Pair subPair (Pair a, Pair b) { return hn::Sub (a, b); }
HWY_INLINE Pair loadPair (const double* p) { return hn::LoadU (D2(), p); }
HWY_INLINE void storePair (Pair p, double* d) { hn::StoreU (p, D2(), d); }

struct PairBiquad
{
    Pair b0, b1, b2, a1, a2, z1, z2;
    explicit PairBiquad (const Biquad& f)
        : b0 (hn::Set (D2(), f.b0)), b1 (hn::Set (D2(), f.b1)), b2 (hn::Set (D2(), f.b2)),
          a1 (hn::Set (D2(), f.a1)), a2 (hn::Set (D2(), f.a2)),
          z1 (hn::LoadU (D2(), f.z1)), z2 (hn::LoadU (D2(), f.z2))
    {
    }
    HWY_INLINE Pair process (Pair x)
    {
        const Pair y = hn::Add (hn::Mul (b0, x), z1);
        z1 = hn::Add (hn::Sub (hn::Mul (b1, x), hn::Mul (a1, y)), z2);
        z2 = hn::Sub (hn::Mul (b2, x), hn::Mul (a2, y));
        return y;
    }
    // The same filter with the state's path through a sample cut to two fused steps (the input
    // terms are summed off that path), for double-precision chains where the last bit of
    // rounding does not matter but the loop's latency does.
    HWY_INLINE Pair processShort (Pair x)
    {
        const Pair y = hn::MulAdd (b0, x, z1);
        z1 = hn::NegMulAdd (a1, y, hn::MulAdd (b1, x, z2));
        z2 = hn::NegMulAdd (a2, y, hn::Mul (b2, x));
        return y;
    }
    void store (Biquad& f) const
    {
        hn::StoreU (z1, D2(), f.z1);
        hn::StoreU (z2, D2(), f.z2);
    }
};
#endif
} // namespace orvel::pair::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
