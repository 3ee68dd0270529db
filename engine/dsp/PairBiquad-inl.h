// A biquad on two channels side by side (lane 0 channel 0, lane 1 channel 1), with Biquad's own
// arithmetic: one two-lane vector where the SIMD target has one, two plain chains on Highway's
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
    void store (Biquad& f) const
    {
        c0.store (f, 0);
        c1.store (f, 1);
    }
};
#else
using D2 = hn::FixedTag<double, 2>;
using Pair = hn::Vec<D2>;
HWY_INLINE Pair makePair (double a, double b) { return hn::InterleaveLower (D2(), hn::Set (D2(), a), hn::Set (D2(), b)); }
HWY_INLINE double lane0 (Pair p) { return hn::GetLane (p); }
HWY_INLINE double lane1 (Pair p) { return hn::ExtractLane (p, 1); }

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
