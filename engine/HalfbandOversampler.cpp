// Compiled once per SIMD target (Highway's foreach_target); the design and the plain parts once.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, so this path
// has to follow the file if it moves.
#define HWY_TARGET_INCLUDE "engine/HalfbandOversampler.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/HalfbandOversampler.h"

#include <algorithm>
#include <cmath>

#ifndef ORVEL_HALFBAND_OVERSAMPLER_SHARED
#define ORVEL_HALFBAND_OVERSAMPLER_SHARED // this file is read once per SIMD target; these once only
namespace orvel
{
namespace
{
// Allpass sections per stage that the maximum-quality designs produce; the kernels are unrolled for them.
constexpr int upSections[HalfbandOversampler::maxStages] = { 4, 3, 2 };
// These counts become the K of each Cascade, and fillBank is held to the same numbers: a section
// past the count would have its coefficient stored but would never run.
constexpr int downSections[HalfbandOversampler::maxStages] = { 3, 2, 2 };
} // namespace
} // namespace orvel
#endif

// Turns on the current target's instruction set for the functions up to HWY_AFTER_NAMESPACE; the
// lane helpers and kernels have to stay between the two to inline into each other.
HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace
{
// Four float lanes and the few moves between them that the kernels need.
#if HWY_TARGET == HWY_SCALAR
// Highway's scalar target has one lane per vector: four plain floats instead.
struct Q
{
    float v[4];
};
HWY_INLINE Q load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
HWY_INLINE void store (Q q, float* p) { for (int k = 0; k < 4; ++k) p[k] = q.v[k]; }
HWY_INLINE Q splat (float x) { return { { x, x, x, x } }; }
HWY_INLINE Q mul (Q a, Q b) { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
HWY_INLINE Q add (Q a, Q b) { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
HWY_INLINE Q sub (Q a, Q b) { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
HWY_INLINE float lane (Q q, int k) { return q.v[k]; }
HWY_INLINE Q pairTwice (float l, float r) { return { { l, r, l, r } }; }        // { l, r, l, r }
HWY_INLINE Q lowerTwice (Q a) { return { { a.v[0], a.v[1], a.v[0], a.v[1] } }; } // { a0, a1, a0, a1 }
HWY_INLINE Q upperTwice (Q a) { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; } // { a2, a3, a2, a3 }
HWY_INLINE Q lowers (Q a, Q b) { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; } // { a0, a1, b0, b1 }
HWY_INLINE Q zipLower (Q a, Q b) { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
HWY_INLINE Q zipUpper (Q a, Q b) { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
HWY_INLINE Q evens (Q a, Q b) { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
HWY_INLINE Q odds (Q a, Q b) { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
HWY_INLINE Q snapSmall (Q a, float limit)
{
    // Written as "keep if outside the limit" so that a NaN, which fails both comparisons, becomes
    // zero just like a tiny value. The vector version below does the same.
    for (auto& x : a.v)
        x = (x < -limit || x > limit) ? x : 0.0f;
    return a;
}
#else
namespace hn = hwy::HWY_NAMESPACE;
using DQ = hn::FixedTag<float, 4>;
using Q = hn::Vec<DQ>;
// Unaligned load and store, because the kernels step through caller and channel buffers at
// arbitrary offsets.
HWY_INLINE Q load (const float* p) { return hn::LoadU (DQ(), p); }
HWY_INLINE void store (Q q, float* p) { hn::StoreU (q, DQ(), p); }
HWY_INLINE Q splat (float x) { return hn::Set (DQ(), x); }
HWY_INLINE Q mul (Q a, Q b) { return hn::Mul (a, b); }
HWY_INLINE Q add (Q a, Q b) { return hn::Add (a, b); }
HWY_INLINE Q sub (Q a, Q b) { return hn::Sub (a, b); }
HWY_INLINE float lane (Q q, int k) { return hn::ExtractLane (q, (size_t) k); }
HWY_INLINE Q pairTwice (float l, float r) { return hn::InterleaveLower (DQ(), splat (l), splat (r)); }
HWY_INLINE Q lowerTwice (Q a) { return hn::ConcatLowerLower (DQ(), a, a); }
HWY_INLINE Q upperTwice (Q a) { return hn::ConcatUpperUpper (DQ(), a, a); }
// Highway's Concat functions take the upper half first, so a and b are swapped here, and in evens
// and odds, to put a's samples in the low lanes.
HWY_INLINE Q lowers (Q a, Q b) { return hn::ConcatLowerLower (DQ(), b, a); }
HWY_INLINE Q zipLower (Q a, Q b) { return hn::InterleaveLower (DQ(), a, b); }
HWY_INLINE Q zipUpper (Q a, Q b) { return hn::InterleaveUpper (DQ(), a, b); }
HWY_INLINE Q evens (Q a, Q b) { return hn::ConcatEven (DQ(), b, a); }
HWY_INLINE Q odds (Q a, Q b) { return hn::ConcatOdd (DQ(), b, a); }
HWY_INLINE Q snapSmall (Q a, float limit)
{
    const auto keep = hn::Or (hn::Lt (a, splat (-limit)), hn::Gt (a, splat (limit)));
    return hn::IfThenElseZero (keep, a);
}
#endif

using Lanes = HalfbandOversampler::Lanes;
using Bank = HalfbandOversampler::Bank;

// One polyphase path per lane: y = a x + s, s' = x - a y, the same operations in the same order as JUCE.
template <int K>
struct Cascade
{
    // Coefficients stay in memory as operands so the registers go to the recursive states.
    const Lanes* coef;
    Q s[static_cast<size_t> (K)];

    // Works on a local copy of the states so they can live in registers during the block. The bank
    // sees nothing of the run until save() writes them back.
    explicit Cascade (const Bank& bank) : coef (bank.coef)
    {
        for (int k = 0; k < K; ++k)
            s[k] = load (bank.state[k].v);
    }

    void save (Bank& bank) const
    {
        for (int k = 0; k < K; ++k)
            store (s[k], bank.state[k].v);
    }

    // Lanes 0 and 1 carry left and right through the direct path, lanes 2 and 3 through the
    // delayed path. With a = 0.5 and zero state, an input of 1 gives y = 0.5 and s = 0.75; a
    // following 0 gives y = 0.75 and s = -0.375.
    HWY_INLINE Q run (Q x)
    {
        for (int k = 0; k < K; ++k)
        {
            const Q a = load (coef[k].v);
            const Q y = add (mul (a, x), s[k]);
            // Needs the section's own input, so x may only be replaced by y after this.
            s[k] = sub (x, mul (a, y));
            x = y;
        }
        return x;
    }

    // Takes { Le, Re, Lo, Ro }; returns { L, R } at the lower rate in lanes 0 and 1.
    HWY_INLINE Q decimate (Q pair, Q& delay)
    {
        // The earlier sample of the pair takes the direct path and the later one the delayed path.
        // The delayed path's result is held for one lower-rate sample, so each output averages the
        // current direct result with the previous delayed one.
        const Q y = run (pair);
        const Q out = mul (add (delay, y), splat (0.5f));
        // Moves the delayed path's { L, R } down to lanes 0 and 1, where the next call adds it. It
        // must follow the line above, which still reads the old value.
        delay = upperTwice (y);
        return out;
    }
};

// A stage beyond the exponent still gets a Cascade object, though it is never run; 1 keeps its
// state array from having zero length. For exponent 2, stage 1 counts 3 sections and stage 2
// counts 1.
template <int stage>
constexpr int upCount (int exponent) { return exponent > stage ? upSections[stage] : 1; }
template <int stage>
constexpr int downCount (int exponent) { return exponent > stage ? downSections[stage] : 1; }

// Two samples of one channel, in lanes 0 and 1 (the upper lanes are not used).
HWY_INLINE Q loadPair (const float* p) { return pairTwice (p[0], p[1]); }

// Two vectors { L0, R0, L1, R1 } and { L2, R2, L3, R3 } to four samples per channel.
template <bool stereo>
HWY_INLINE void storeQuad (float* outL, float* outR, Q a, Q b)
{
    store (evens (a, b), outL);
    // In mono the odd lanes only repeat the even ones, and channels[1] points at the same memory
    // as channels[0], so a second store would gain nothing.
    if constexpr (stereo)
        store (odds (a, b), outR);
}

// Each stage feeds the same sample to both paths and takes the direct result as the first output
// sample and the delayed result as the second. That interleaving supplies the delayed path's
// one-sample delay, so no delay state is needed here as it is on the way down.
template <bool stereo, int exponent>
void upKernel (HalfbandOversampler& os, const float* inL, const float* inR, size_t n)
{
    Cascade<upCount<0> (exponent)> c0 (os.up[0]);
    Cascade<upCount<1> (exponent)> c1 (os.up[1]);
    Cascade<upCount<2> (exponent)> c2 (os.up[2]);
    float* outL = os.channels[0];
    float* outR = os.channels[1];

    for (size_t i = 0; i < n; ++i)
    {
        // Mono fills all four lanes with the one channel, so the same cascades serve both widths.
        const Q x = stereo ? pairTwice (inL[i], inR[i]) : splat (inL[i]);
        const Q y0 = c0.run (x); // { L0, R0, L1, R1 } at 2x

        if constexpr (exponent == 1)
        {
            outL[2 * i] = lane (y0, 0);
            outL[2 * i + 1] = lane (y0, 2);
            if constexpr (stereo)
            {
                outR[2 * i] = lane (y0, 1);
                outR[2 * i + 1] = lane (y0, 3);
            }
        }
        else if constexpr (exponent == 2)
        {
            const Q a = c1.run (lowerTwice (y0));
            const Q b = c1.run (upperTwice (y0));
            storeQuad<stereo> (outL + 4 * i, outR + 4 * i, a, b);
        }
        else
        {
            // One input gives two samples in y0, four in a and b, and eight in p, q, r and s.
            // Calls to different cascades may interleave, but those to any one cascade must stay
            // in time order because each advances its states.
            const Q a = c1.run (lowerTwice (y0));
            const Q p = c2.run (lowerTwice (a));
            const Q q = c2.run (upperTwice (a));
            storeQuad<stereo> (outL + 8 * i, outR + 8 * i, p, q);
            const Q b = c1.run (upperTwice (y0));
            const Q r = c2.run (lowerTwice (b));
            const Q s = c2.run (upperTwice (b));
            storeQuad<stereo> (outL + 8 * i + 4, outR + 8 * i + 4, r, s);
        }
    }

    c0.save (os.up[0]);
    // Stages that did not run still hold the states they loaded, so they need no writing back.
    if constexpr (exponent > 1)
        c1.save (os.up[1]);
    if constexpr (exponent > 2)
        c2.save (os.up[2]);
}

// Runs the stages from the highest rate to the lowest, then the optional fractional delay at the
// base rate. It reads the channel buffers that upKernel filled, 2^exponent samples for each output
// sample.
template <bool stereo, int exponent>
void downKernel (HalfbandOversampler& os, float* outL, float* outR, size_t n)
{
    Cascade<downCount<0> (exponent)> c0 (os.down[0]);
    Cascade<downCount<1> (exponent)> c1 (os.down[1]);
    Cascade<downCount<2> (exponent)> c2 (os.down[2]);
    Q d0 = load (os.downDelay[0].v);
    Q d1 = load (os.downDelay[1].v);
    Q d2 = load (os.downDelay[2].v);
    Q tIn = load (os.thiranIn.v);
    Q tOut = load (os.thiranOut.v);
    const Q alpha = splat (os.thiranAlpha);
    const bool thiran = os.useFractionalDelay;
    const float* srcL = os.channels[0];
    const float* srcR = os.channels[1];

    for (size_t i = 0; i < n; ++i)
    {
        Q y;
        if constexpr (exponent == 1)
        {
            // Only two samples belong to this output; a four-lane load would read two floats past
            // the block on its last pass.
            const Q l = loadPair (srcL + 2 * i);
            y = c0.decimate (zipLower (l, stereo ? loadPair (srcR + 2 * i) : l), d0);
        }
        else if constexpr (exponent == 2)
        {
            const Q l = load (srcL + 4 * i);
            const Q r = stereo ? load (srcR + 4 * i) : l;
            // Zipping left and right gives the { Le, Re, Lo, Ro } order that decimate expects,
            // first for samples 0 and 1, then for 2 and 3.
            const Q a = c1.decimate (zipLower (l, r), d1);
            const Q b = c1.decimate (zipUpper (l, r), d1);
            // Only lanes 0 and 1 of a decimate result are meaningful, so the two lower halves are
            // joined into the next stage's pair.
            y = c0.decimate (lowers (a, b), d0);
        }
        else
        {
            const Q l0 = load (srcL + 8 * i);
            const Q r0 = stereo ? load (srcR + 8 * i) : l0;
            const Q l1 = load (srcL + 8 * i + 4);
            const Q r1 = stereo ? load (srcR + 8 * i + 4) : l1;
            const Q p = c2.decimate (zipLower (l0, r0), d2);
            const Q q = c2.decimate (zipUpper (l0, r0), d2);
            const Q a = c1.decimate (lowers (p, q), d1);
            const Q r = c2.decimate (zipLower (l1, r1), d2);
            const Q s = c2.decimate (zipUpper (l1, r1), d2);
            const Q b = c1.decimate (lowers (r, s), d1);
            y = c0.decimate (lowers (a, b), d0);
        }

        // Thiran: out = x[n-1] + alpha (x[n] - out[n-1]); a select, not a branch, keeps the loop straight.
        const Q t = add (tIn, mul (alpha, sub (y, tOut)));
        // The history advances only after t is computed, and does so even when the delay is
        // switched off.
        tIn = y;
        tOut = t;
        y = thiran ? t : y;

        outL[i] = lane (y, 0);
        if constexpr (stereo)
            outR[i] = lane (y, 1);
    }

    c0.save (os.down[0]);
    store (d0, os.downDelay[0].v);
    if constexpr (exponent > 1)
    {
        c1.save (os.down[1]);
        store (d1, os.downDelay[1].v);
    }
    if constexpr (exponent > 2)
    {
        c2.save (os.down[2]);
        store (d2, os.downDelay[2].v);
    }
    store (tIn, os.thiranIn.v);
    store (tOut, os.thiranOut.v);
}

template <bool stereo>
void runUp (HalfbandOversampler& os, const float* inL, const float* inR, size_t n)
{
    // Turns the runtime stage count into a template argument, so the sample loop has no stage
    // branches. The constructor limits numStages to 1 to 3, which makes the default case exactly
    // 3.
    switch (os.numStages)
    {
        case 1: upKernel<stereo, 1> (os, inL, inR, n); break;
        case 2: upKernel<stereo, 2> (os, inL, inR, n); break;
        default: upKernel<stereo, 3> (os, inL, inR, n); break;
    }
}

template <bool stereo>
void runDown (HalfbandOversampler& os, float* outL, float* outR, size_t n)
{
    switch (os.numStages)
    {
        case 1: downKernel<stereo, 1> (os, outL, outR, n); break;
        case 2: downKernel<stereo, 2> (os, outL, outR, n); break;
        default: downKernel<stereo, 3> (os, outL, outR, n); break;
    }
}

// Here stereo means the width of the instance, not of the input block; inR may be the same pointer
// as inL.
void OversampleUp (HalfbandOversampler& os, const float* inL, const float* inR, size_t n, bool stereo)
{
    if (stereo)
        runUp<true> (os, inL, inR, n);
    else
        runUp<false> (os, inL, inR, n);
}

void OversampleDown (HalfbandOversampler& os, float* outL, float* outR, size_t n, bool stereo)
{
    if (stereo)
        runDown<true> (os, outL, outR, n);
    else
        runDown<false> (os, outL, outR, n);
}

// JUCE snaps its allpass states to zero after every block; doing the same keeps outputs identical.
void SnapStatesToZero (HalfbandOversampler& os)
{
    // Covers the allpass states of the active stages in both directions. The decimation delays and
    // the Thiran history are left as they are.
    for (int n = 0; n < os.numStages; ++n)
        for (auto* bank : { &os.up[n], &os.down[n] })
            for (auto& lanes : bank->state)
                store (snapSmall (load (lanes.v), 1.0e-8f), lanes.v);
}
} // namespace
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
namespace
{
using Design = juce::dsp::FilterDesign<float>;
using Structure = Design::IIRPolyphaseAllpassStructure;

// Group delay at DC of the polyphase structure as one IIR filter, computed with the same float
// polynomials as JUCE so the reported latency is identical.
float structureLatency (const Structure& structure)
{
    constexpr auto one = 1.0f;
    using Poly = juce::dsp::Polynomial<float>;
    Poly numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

    auto accumulate = [] (const auto& path, Poly& num, Poly& den)
    {
        for (auto* section : path)
        {
            // The leading denominator coefficient is normalised to 1 and not stored, so the
            // denominator starts at c[2] for a first-order section and c[3] for a second-order
            // one.
            auto c = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                num = num.getProductWith (Poly ({ c[0], c[1] }));
                den = den.getProductWith (Poly ({ one, c[2] }));
            }
            else
            {
                num = num.getProductWith (Poly ({ c[0], c[1], c[2] }));
                den = den.getProductWith (Poly ({ one, c[3], c[4] }));
            }
        }
    };
    accumulate (structure.directPath, numerator1, denominator1);
    accumulate (structure.delayedPath, numerator2, denominator2);

    // Adds the two paths over a common denominator: N1/D1 + N2/D2 = (N1 D2 + N2 D1) / (D1 D2). The
    // factor 0.5 used when decimating is left out, as a constant positive gain does not change the
    // phase.
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> coeffs;
    coeffs.coefficients.clear();
    const auto inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        coeffs.coefficients.add (numerator[i] * inversion);
    // Starts at 1 because the stored format leaves out the leading denominator term, which the
    // inversion has scaled to 1.
    for (int i = 1; i <= denominator.getOrder(); ++i)
        coeffs.coefficients.add (denominator[i] * inversion);

    // So close to DC the phase has not wrapped, and minus phase over angular frequency is the
    // delay in samples. A delay of 5 gives a phase of -2 pi * 0.0005, and dividing by 2 pi *
    // 0.0001 returns 5.
    return static_cast<float> (-(coeffs.getPhaseForFrequency (0.0001, 1.0)) / (0.0001 * juce::MathConstants<double>::twoPi));
}

// A section with coefficient 1 and zero state passes its input through exactly, so the shorter
// path is padded with those.
template <typename BankType, typename LanesType>
void fillBank (BankType& bank, const Structure& structure, int sections)
{
    const int direct = structure.directPath.size();
    // The kernels realise that delay themselves, by output order going up and by downDelay going
    // down, so it gets no allpass section.
    const int delayed = structure.delayedPath.size() - 1; // its first section is the one-sample delay
    // The designs for these settings always fit; anything else would be a programming error.
    jassert (direct <= sections && delayed <= sections);
    juce::ignoreUnused (sections);

    // Fills the bank to maxSections, not just to the count in use, so no coefficient is left
    // unset.
    for (int k = 0; k < HalfbandOversampler::maxSections; ++k)
    {
        const float a = k < direct ? structure.directPath.getObjectPointer (k)->coefficients[0] : 1.0f;
        const float b = k < delayed ? structure.delayedPath.getObjectPointer (k + 1)->coefficients[0] : 1.0f;
        // Same lane order as the kernels: the direct path's coefficient for left and right, then
        // the delayed path's.
        bank.coef[k] = LanesType { { a, a, b, b } };
    }
}

} // namespace

// Builds a table with one entry per compiled target; HWY_DYNAMIC_DISPATCH then picks the one that
// suits the running CPU.
HWY_EXPORT (OversampleUp);
HWY_EXPORT (OversampleDown);
HWY_EXPORT (SnapStatesToZero);

// Designs the filters and fixes the latency, but sizes no buffers: initProcessing has to run
// before blocks are converted. The exponent is a power of two, so 1 means 2x and 3 means 8x;
// out-of-range arguments assert in debug builds and are clamped otherwise.
HalfbandOversampler::HalfbandOversampler (size_t channelCount, size_t factorExponent)
    : numChannels (juce::jlimit ((size_t) 1, (size_t) 2, channelCount)),
      numStages (juce::jlimit (1, maxStages, (int) factorExponent))
{
    jassert (channelCount >= 1 && channelCount <= 2 && factorExponent >= 1 && factorExponent <= (size_t) maxStages);

    // Stage widths, stopbands and the latency sum follow juce::dsp::Oversampling with maximum quality.
    float uncompensated = 0.0f;
    size_t order = 1;
    for (int n = 0; n < numStages; ++n)
    {
        const float twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        const auto structureUp = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, -90.0f + 10.0f * (float) n);
        const auto structureDown = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, -75.0f + 10.0f * (float) n);

        float stageLatency = structureLatency (structureUp);
        stageLatency += structureLatency (structureDown);
        order *= 2;
        // A stage's latency is counted in samples at its own output rate, so it is divided by that
        // rate's factor. Eight samples in the 4x stage add 2 to the total.
        uncompensated += stageLatency / static_cast<float> (order);

        fillBank<Bank, Lanes> (up[n], structureUp, upSections[n]);
        fillBank<Bank, Lanes> (down[n], structureDown, downSections[n]);
    }

    // Integer latency: a first-order Thiran fractional delay after the last decimation.
    float fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    // The fraction is chosen to bring the sum to a whole number. An uncompensated 3.3 gets 0.7 and
    // reports 4; 3.7 would get 0.3, which is under 0.618, so it gets 1.3 and reports 5.
    latency = uncompensated + fractionalDelay;

    useFractionalDelay = fractionalDelay > 0.0f;
    const float delay = juce::jlimit (0.0f, 8.0f, fractionalDelay);
    int delayInt = static_cast<int> (std::floor (delay));
    float delayFrac = delay - (float) delayInt;
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }
    // Whole samples of delay never occur for these designs; the kernel keeps one sample of history.
    jassert (delayInt == 0 && ! (useFractionalDelay && delayFrac == 0.0f));
    // Delays here run from 0.618 to just under 1.618, keeping alpha within about 0.236 of zero and
    // the recursion well inside stability. A delay of 0.7 gives 0.3 / 1.7 = 0.176, and 1.3 gives
    // -0.3 / 2.3 = -0.130.
    thiranAlpha = (1.0f - delayFrac) / (1.0f + delayFrac);
}

// Allocates, so it does not belong on the audio thread. Calling it again replaces the buffer and
// invalidates blocks returned by processSamplesUp.
void HalfbandOversampler::initProcessing (size_t maxSamplesBeforeOversampling)
{
    maxOversampled = maxSamplesBeforeOversampling * getOversamplingFactor();
    buffer.assign (numChannels * maxOversampled, 0.0f);
    discard.assign (maxSamplesBeforeOversampling, 0.0f);
    // The channels lie one after the other in a single buffer. With one channel the offset is 0
    // for both pointers, so channels[1] is valid but aliases channels[0].
    for (size_t c = 0; c < 2; ++c)
        channels[c] = buffer.data() + std::min (c, numChannels - 1) * maxOversampled;
    ready = true;
    reset();
}

// Clears signal history only; coefficients, latency and buffer sizes stay, so processing can
// resume at once.
void HalfbandOversampler::reset() noexcept
{
    for (int n = 0; n < maxStages; ++n)
    {
        for (auto& lanes : up[n].state)
            lanes = {};
        for (auto& lanes : down[n].state)
            lanes = {};
        downDelay[n] = {};
    }
    thiranIn = {};
    thiranOut = {};
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

void HalfbandOversampler::snapStatesToZero() noexcept
{
   #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    HWY_DYNAMIC_DISPATCH (SnapStatesToZero) (*this);
   #endif
}

// The returned block points into the internal buffer. The caller may edit it in place, and
// processSamplesDown then reads it from there; the next call here overwrites it. An unprepared
// instance or too long a block yields an empty block.
juce::dsp::AudioBlock<float> HalfbandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    // A mono block through a stereo instance runs its one channel in both lanes.
    jassert (ready && input.getNumChannels() >= 1 && input.getNumChannels() <= numChannels);
    const size_t n = input.getNumSamples();
    const size_t outSamples = n * getOversamplingFactor();
    jassert (outSamples <= maxOversampled);
    if (! ready || outSamples > maxOversampled || input.getNumChannels() == 0)
        return {};

    const float* inL = input.getChannelPointer (0);
    const float* inR = numChannels == 2 && input.getNumChannels() > 1 ? input.getChannelPointer (1) : inL;
    // Passes the instance's width, so with a mono block the right lane's states keep advancing and
    // a later stereo block continues from them.
    HWY_DYNAMIC_DISPATCH (OversampleUp) (*this, inL, inR, n, numChannels == 2);
    snapStatesToZero();

    return juce::dsp::AudioBlock<float> (channels, numChannels, 0, outSamples);
}

// Takes its input from the internal buffer, so the output block should have the length last given
// to processSamplesUp. If the guard fails, the output is left untouched.
void HalfbandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    jassert (ready && output.getNumChannels() >= 1 && output.getNumChannels() <= numChannels);
    const size_t n = output.getNumSamples();
    jassert (n * getOversamplingFactor() <= maxOversampled);
    if (! ready || n * getOversamplingFactor() > maxOversampled || output.getNumChannels() == 0)
        return;

    float* outL = output.getChannelPointer (0);
    // The stereo kernel writes a right channel unconditionally; with a one-channel output it goes
    // to the discard buffer.
    float* outR = numChannels == 2 ? (output.getNumChannels() > 1 ? output.getChannelPointer (1) : discard.data()) : outL;
    HWY_DYNAMIC_DISPATCH (OversampleDown) (*this, outL, outR, n, numChannels == 2);
    snapStatesToZero();
}

} // namespace orvel
#endif // HWY_ONCE
