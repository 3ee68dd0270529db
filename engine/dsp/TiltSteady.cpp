// The tilt cascade at fixed coefficients, compiled once per SIMD target (Highway's foreach_target).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "TiltSteady.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "TiltSteady.h"

#include <algorithm>
#include <utility>

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// At most two sections (four doubles) per vector: a section's two lanes never straddle a vector.
using D = hn::CappedTag<double, 4>;
using V = hn::Vec<D>;
constexpr int kLanes = (int) hn::MaxLanes (D());
static_assert (4 % kLanes == 0, "a section's lane pair must fill or split vectors evenly");
// Group g's values start at 2 g kGroup: with an even kGroup (for four lanes) that is a whole vector,
// as the aligned loads and stores of the state assume.
static_assert ((2 * TiltLanes::kGroup) % kLanes == 0, "every group must start on a whole vector");
// The last group's vectors run past its last section up to a whole vector, still inside the arrays.
static_assert (TiltLanes::kWidth % kLanes == 0, "the last group's padding must lie inside the arrays");

// A group of S sections, skewed: at step t section j works on sample t - j, so the sections of a
// step are independent and the whole step runs in full vectors. Each section does the multiplies
// and adds of the one-at-a-time cascade, in the same order, so the output is the same to the bit.
template <int S>
struct Group
{
    static constexpr int kVecs = (2 * S + kLanes - 1) / kLanes;
    // Where the last section's output pair sits.
    static constexpr int kOutVec = 2 * (S - 1) / kLanes;
    static constexpr int kOutLane = 2 * (S - 1) % kLanes;

    const double* in;
    const double* mixState;
    const double* twoCoeff;
    V s[kVecs];
    V o[kVecs];

    // Written out so it is compiled for this target (an implicit one is not, on NEON).
    HWY_INLINE Group() {}

    // The step's inputs: the new sample pair in the first section's lanes, then each section's
    // output of the step before, moved up one section.
    template <class DD>
    HWY_INLINE void shiftIn (DD d, const double* x, V (&v)[kVecs]) const
    {
#if HWY_TARGET == HWY_SCALAR
        v[0] = hn::Set (d, x[0]);
        v[1] = hn::Set (d, x[1]);
        HWY_UNROLL (32)
        for (int m = 2; m < kVecs; ++m)
            v[m] = o[m - 2];
#else
        if constexpr (kLanes == 4)
        {
            v[0] = hn::ConcatLowerUpper (d, o[0], hn::LoadDup128 (d, x));
            HWY_UNROLL (8)
            for (int m = 1; m < kVecs; ++m)
                v[m] = hn::ConcatLowerUpper (d, o[m], o[m - 1]);
        }
        else
        {
            v[0] = hn::LoadU (d, x);
            HWY_UNROLL (16)
            for (int m = 1; m < kVecs; ++m)
                v[m] = o[m - 1];
        }
#endif
    }

    // A step of a block shorter than the pipeline, with the lanes lo..hi - 1 busy; the other
    // sections keep their state.
    HWY_INLINE void shortStep (D d, const double* x, int lo, int hi)
    {
        V v[kVecs];
        shiftIn (d, x, v);
        HWY_UNROLL (32)
        for (int m = 0; m < kVecs; ++m)
        {
            const int i = m * kLanes;
            o[m] = hn::Add (hn::Mul (hn::Load (d, in + i), v[m]), hn::Mul (hn::Load (d, mixState + i), s[m]));
            const V next = hn::Add (s[m], hn::Mul (hn::Load (d, twoCoeff + i), hn::Sub (v[m], s[m])));
            const V lane = hn::Iota (d, (double) i);
            const auto active = hn::And (hn::Ge (lane, hn::Set (d, (double) lo)), hn::Lt (lane, hn::Set (d, (double) hi)));
            s[m] = hn::IfThenElse (active, next, s[m]);
        }
    }

    // The input of vector m alone, as shiftIn has it.
    template <int M, class DD>
    HWY_INLINE V inputOf (DD d, const double* x) const
    {
#if HWY_TARGET == HWY_SCALAR
        if constexpr (M < 2)
            return hn::Set (d, x[M]);
        else
            return o[M - 2];
#else
        if constexpr (kLanes == 4 && M == 0)
            return hn::ConcatLowerUpper (d, o[0], hn::LoadDup128 (d, x));
        else if constexpr (kLanes == 4)
            return hn::ConcatLowerUpper (d, o[M], o[M - 1]);
        else if constexpr (M == 0)
            return hn::LoadU (d, x);
        else
            return o[M - 1];
#endif
    }

    template <int M, int Lo, int Hi>
    HWY_INLINE void sectionsOf (D d, V v)
    {
        constexpr int i = M * kLanes;
        o[M] = hn::Add (hn::Mul (hn::Load (d, in + i), v), hn::Mul (hn::Load (d, mixState + i), s[M]));
        const V next = hn::Add (s[M], hn::Mul (hn::Load (d, twoCoeff + i), hn::Sub (v, s[M])));
        if constexpr (Lo > i || Hi < i + kLanes)
        {
            const V lane = hn::Iota (d, (double) i);
            s[M] = hn::IfThenElse (hn::And (hn::Ge (lane, hn::Set (d, (double) Lo)), hn::Lt (lane, hn::Set (d, (double) Hi))), next, s[M]);
        }
        else
        {
            s[M] = next;
        }
    }

    // A step over vectors M0..M1 - 1 only, with the lanes Lo..Hi - 1 busy: while the pipeline fills
    // or drains, idle vectors cost nothing and only a vector with idle lanes needs a mask.
    template <int M0, int M1, int Lo, int Hi, int... M>
    HWY_INLINE void rangeStep (D d, const double* x, std::integer_sequence<int, M...>)
    {
        const V v[] = { inputOf<M0 + M> (d, x)... };
        (sectionsOf<M0 + M, Lo, Hi> (d, v[M]), ...);
    }

    template <int M0, int M1, int Lo, int Hi>
    HWY_INLINE void rangeStep (D d, const double* x)
    {
        rangeStep<M0, M1, Lo, Hi> (d, x, std::make_integer_sequence<int, M1 - M0> {});
    }

    // Fill step T: sections 0..T busy.
    template <int... T>
    HWY_INLINE void fill (D d, const double* io, std::integer_sequence<int, T...>)
    {
        (void) d, (void) io;
        (rangeStep<0, (2 * T + 1) / kLanes + 1, 0, 2 * T + 2> (d, io + 2 * T), ...);
    }

    // Drain step E: sections E + 1 .. S - 1 busy; out receives the samples in turn.
    template <int... E>
    HWY_INLINE void drain (D d, const double* io, double* out, std::integer_sequence<int, E...>)
    {
        (void) d, (void) io, (void) out;
        ((rangeStep<(2 * E + 2) / kLanes, kVecs, 2 * E + 2, kVecs * kLanes> (d, io), output (d, out + 2 * E)), ...);
    }

    template <class DD>
    HWY_INLINE void output (DD d, double* dst) const
    {
#if HWY_TARGET == HWY_SCALAR
        hn::StoreU (o[kOutVec], d, dst);
        hn::StoreU (o[kOutVec + 1], d, dst + 1);
#else
        if constexpr (kLanes == 4)
        {
            const hn::Half<DD> dh;
            if constexpr (kOutLane == 0)
                hn::StoreU (hn::LowerHalf (dh, o[kOutVec]), dh, dst);
            else
                hn::StoreU (hn::UpperHalf (dh, o[kOutVec]), dh, dst);
        }
        else
        {
            hn::StoreU (o[kOutVec], d, dst);
        }
#endif
    }

    static void run (TiltLanes& k, int first, double* io, int count)
    {
        const D d;
        Group g;
        const int base = 2 * first;
        g.in = k.in + base;
        g.mixState = k.mixState + base;
        g.twoCoeff = k.twoCoeff + base;
        HWY_UNROLL (32)
        for (int m = 0; m < kVecs; ++m)
        {
            g.s[m] = hn::Load (d, k.state + base + m * kLanes);
            g.o[m] = hn::Zero (d);
        }

        // Section j is busy at step t when t - count < j <= t; sample t leaves at step t + S - 1.
        constexpr int last = S - 1;
        if (count >= last)
        {
            g.fill (d, io, std::make_integer_sequence<int, last> {});
            for (int t = last; t < count; ++t)
            {
                g.template rangeStep<0, kVecs, 0, kVecs * kLanes> (d, io + 2 * t);
                g.output (d, io + 2 * (t - last));
            }
            g.drain (d, io, io + 2 * (count - last), std::make_integer_sequence<int, last> {});
        }
        else
        {
            // A block shorter than the pipeline: fill and drain overlap.
            for (int t = 0; t < count + last; ++t)
            {
                g.shortStep (d, io + 2 * std::min (t, count - 1), 2 * (t - count + 1), 2 * (t + 1));
                if (t >= last)
                    g.output (d, io + 2 * (t - last));
            }
        }

        HWY_UNROLL (32)
        for (int m = 0; m < kVecs; ++m)
            hn::Store (g.s[m], d, k.state + base + m * kLanes);
    }
};

void TiltCascadeSteps (TiltLanes& k, double* io, int count, int sections)
{
    // Whole groups, then the rest, each in turn over the whole block. Only the last group can be
    // short, and its padding lanes lie past the last section, where the coefficients are zero.
    for (int first = 0; first < sections;)
    {
        const int size = std::min (TiltLanes::kGroup, sections - first);
        switch (size)
        {
            case 1: Group<1>::run (k, first, io, count); break;
            case 2: Group<2>::run (k, first, io, count); break;
            case 3: Group<3>::run (k, first, io, count); break;
            case 4: Group<4>::run (k, first, io, count); break;
            case 5: Group<5>::run (k, first, io, count); break;
            case 6: Group<6>::run (k, first, io, count); break;
            case 7: Group<7>::run (k, first, io, count); break;
            case 8: Group<8>::run (k, first, io, count); break;
            case 9: Group<9>::run (k, first, io, count); break;
            default: Group<10>::run (k, first, io, count); break;
        }
        first += size;
    }
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (TiltCascadeSteps);

void TiltCascade (TiltLanes& k, double* io, int count, int sections) noexcept
{
    if (count > 0 && sections > 0)
        HWY_DYNAMIC_DISPATCH (TiltCascadeSteps) (k, io, count, sections);
}
} // namespace orvel
#endif // HWY_ONCE
