/*
 * Raises one or two channels to 2, 4 or 8 times their rate and brings them back down, using
 * halfband filters made of two parallel allpass paths. The constructor designs the filters and
 * works out the latency; initProcessing then allocates the buffers and must run before any audio.
 * For each block, processSamplesUp fills an internal buffer and returns a view of it, the caller
 * may change that in place, and processSamplesDown filters the same buffer into the output. Filter
 * states live in the banks between blocks and in local copies while a kernel runs.
 */
#include "engine/HalfbandOversampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if ! (defined(__SSE2__) || defined(_M_X64))
 #error "HalfbandOversampler needs SSE2"
#endif
#include <emmintrin.h>

namespace orvel
{
namespace
{
using Design = juce::dsp::FilterDesign<float>;
using Structure = Design::IIRPolyphaseAllpassStructure;

// Allpass sections per stage that the maximum-quality designs produce; the kernels are unrolled for them.
constexpr int upSections[HalfbandOversampler::maxStages] = { 4, 3, 2 };
constexpr int downSections[HalfbandOversampler::maxStages] = { 3, 2, 2 };

// Group delay at DC of the polyphase structure as one IIR filter, computed with the same float
// polynomials as JUCE so the reported latency is identical.
float structureLatency (const Structure& structure)
{
    constexpr auto one = 1.0f;
    using Poly = juce::dsp::Polynomial<float>;
    Poly numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });

    // Multiplies the sections of one path into a single numerator and denominator. A first-order
    // section stores b0, b1, a1 and a second-order one b0, b1, b2, a1, a2; the leading a0 of 1 is
    // not stored, so it is put back here.
    auto accumulate = [] (const auto& path, Poly& num, Poly& den)
    {
        for (auto* section : path)
        {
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

    // Puts the sum of the two paths over a common denominator: N1/D1 + N2/D2 = (N1 D2 + N2 D1) /
    // (D1 D2). The missing factor of one half does not matter, since a constant gain leaves the
    // phase alone.
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> coeffs;
    coeffs.coefficients.clear();
    // JUCE keeps IIR coefficients divided by a0 and leaves a0 itself out, which is why the
    // denominator loop starts at 1.
    const auto inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        coeffs.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        coeffs.coefficients.add (denominator[i] * inversion);

    // Close to DC, the negated phase divided by the angular frequency is the delay in samples. A
    // plain one-sample delay has phase -2 pi 0.0001 here and gives 1.
    return static_cast<float> (-(coeffs.getPhaseForFrequency (0.0001, 1.0)) / (0.0001 * juce::MathConstants<double>::twoPi));
}

// A section with coefficient 1 and zero state passes its input through exactly, so the shorter
// path is padded with those.
template <typename BankType, typename LanesType>
void fillBank (BankType& bank, const Structure& structure, int sections)
{
    const int direct = structure.directPath.size();
    const int delayed = structure.delayedPath.size() - 1; // its first section is the one-sample delay
    // The designs for these settings always fit; anything else would be a programming error.
    jassert (direct <= sections && delayed <= sections);
    juce::ignoreUnused (sections);

    // Fills every slot, not just the first sections, so unused ones also pass their input through.
    // Lanes 0 and 1 carry left and right of the direct path, lanes 2 and 3 those of the delayed
    // path.
    for (int k = 0; k < HalfbandOversampler::maxSections; ++k)
    {
        const float a = k < direct ? structure.directPath.getObjectPointer (k)->coefficients[0] : 1.0f;
        const float b = k < delayed ? structure.delayedPath.getObjectPointer (k + 1)->coefficients[0] : 1.0f;
        bank.coef[k] = LanesType { { a, a, b, b } };
    }
}

// One polyphase path per lane: y = a x + s, s' = x - a y, the same operations in the same order as JUCE.
template <int K, typename LanesType>
struct Cascade
{
    // Coefficients stay in memory as operands so the 16 registers go to the recursive states.
    const LanesType* coef;
    // Working copies of the bank's states: whatever run changes is lost unless save is called at
    // the end of the block.
    __m128 s[static_cast<size_t> (K)];

    template <typename BankType>
    explicit Cascade (const BankType& bank) noexcept : coef (bank.coef)
    {
        for (int k = 0; k < K; ++k)
            s[k] = _mm_load_ps (bank.state[k].v);
    }

    template <typename BankType>
    void save (BankType& bank) const noexcept
    {
        for (int k = 0; k < K; ++k)
            _mm_store_ps (bank.state[k].v, s[k]);
    }

    // Each section feeds the next, and its state must be updated from the old x before x is
    // replaced. With a = 0.5 and zero state, an input of 1 gives y = 0.5 and s = 0.75, so a
    // following 0 gives y = 0.75.
    inline __m128 run (__m128 x) noexcept
    {
       #if defined(__GNUC__)
        #pragma GCC unroll 8
       #endif
        for (int k = 0; k < K; ++k)
        {
            const __m128 a = _mm_load_ps (coef[k].v);
            const __m128 y = _mm_add_ps (_mm_mul_ps (a, x), s[k]);
            s[k] = _mm_sub_ps (x, _mm_mul_ps (a, y));
            x = y;
        }
        return x;
    }

    // Takes { Le, Re, Lo, Ro }; returns { L, R } at the lower rate in lanes 0 and 1.
    inline __m128 decimate (__m128 pair, __m128& delay) noexcept
    {
        // The even sample has gone through the direct path and the odd one through the delayed
        // path. The one-sample delay is made by adding the odd result of the previous call, so
        // delay is read before it is replaced. Lanes 2 and 3 of the result are leftovers that
        // callers must ignore.
        const __m128 y = run (pair);
        const __m128 out = _mm_mul_ps (_mm_add_ps (delay, y), _mm_set1_ps (0.5f));
        delay = _mm_movehl_ps (y, y);
        return out;
    }
};

// A stage the exponent does not reach still gets one section, because its Cascade object is
// declared anyway and its state array cannot have zero length.
template <int stage>
constexpr int upCount (int exponent) { return exponent > stage ? upSections[stage] : 1; }
template <int stage>
constexpr int downCount (int exponent) { return exponent > stage ? downSections[stage] : 1; }

// Moves two floats as one 64-bit unit without converting them; lanes 2 and 3 become zero.
inline __m128 loadPair (const float* p) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p)));
}

// Writes lanes 0 and 1 only, so nothing past the second float is touched.
inline void storePair (float* p, __m128 v) noexcept
{
    _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v));
}

// Two vectors { L0, R0, L1, R1 } and { L2, R2, L3, R3 } to four samples per channel.
template <bool stereo>
inline void storeQuad (float* outL, float* outR, __m128 a, __m128 b) noexcept
{
    // Even lanes hold the left channel and odd lanes the right, so the two shuffles give L0 L1 L2
    // L3 and R0 R1 R2 R3.
    _mm_storeu_ps (outL, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
    if constexpr (stereo)
        _mm_storeu_ps (outR, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
}
} // namespace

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
        // Each stage measures its latency at its own rate, so it is divided by that rate's factor:
        // 8 samples at the second stage, which runs at 4x, count as 2 at the base rate.
        order *= 2;
        uncompensated += stageLatency / static_cast<float> (order);

        fillBank<Bank, Lanes> (up[n], structureUp, upSections[n]);
        fillBank<Bank, Lanes> (down[n], structureDown, downSections[n]);
    }

    // Integer latency: a first-order Thiran fractional delay after the last decimation.
    float fractionalDelay = 1.0f - (uncompensated - std::floor (uncompensated));
    // The added delay rounds the total up to a whole number and is kept at 0.618 or more, unless
    // none is needed. A total of 5.3 gets 0.7 and becomes 6; 5.6 would get 0.4, so it takes 1.4
    // and becomes 7.
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
    latency = uncompensated + fractionalDelay;

    useFractionalDelay = fractionalDelay > 0.0f;
    const float delay = juce::jlimit (0.0f, 8.0f, fractionalDelay);
    int delayInt = static_cast<int> (std::floor (delay));
    float delayFrac = delay - (float) delayInt;
    // Folds the whole sample back into the fraction: a delay of 1.4 splits into 1 and 0.4 and is
    // rejoined as 0 and 1.4.
    if (delayFrac < 0.618f && delayInt >= 1)
    {
        delayFrac++;
        delayInt--;
    }
    // Whole samples of delay never occur for these designs; the kernel keeps one sample of history.
    jassert (delayInt == 0 && ! (useFractionalDelay && delayFrac == 0.0f));
    // A delay of 1.4 gives alpha = -0.4 / 2.4, about -0.167. Without a fractional delay alpha is
    // 1, but the kernel then discards the filter's result.
    thiranAlpha = (1.0f - delayFrac) / (1.0f + delayFrac);
}

void HalfbandOversampler::initProcessing (size_t maxSamplesBeforeOversampling)
{
    maxOversampled = maxSamplesBeforeOversampling * getOversamplingFactor();
    buffer.assign (numChannels * maxOversampled, 0.0f);
    discard.assign (maxSamplesBeforeOversampling, 0.0f);
    // Taken after the assign, which may move the storage. In a mono instance both pointers refer
    // to the one channel, so the kernels can form a right-hand address without a special case.
    for (size_t c = 0; c < 2; ++c)
        channels[c] = buffer.data() + std::min (c, numChannels - 1) * maxOversampled;
    ready = true;
    reset();
}

// Clears the signal history only; coefficients, latency and buffer sizes stay as they are. All
// stages are cleared, used or not.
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

template <bool stereo, int exponent>
void HalfbandOversampler::upKernel (const float* inL, const float* inR, size_t n) noexcept
{
    Cascade<upCount<0> (exponent), Lanes> c0 (up[0]);
    Cascade<upCount<1> (exponent), Lanes> c1 (up[1]);
    Cascade<upCount<2> (exponent), Lanes> c2 (up[2]);
    float* outL = channels[0];
    float* outR = channels[1];

    for (size_t i = 0; i < n; ++i)
    {
        // Both paths receive the same input sample: the direct path yields the even output sample
        // and the delayed path the odd one, which doubles the rate without inserting zeros.
        const __m128 x = stereo ? _mm_setr_ps (inL[i], inR[i], inL[i], inR[i]) : _mm_set1_ps (inL[i]);
        const __m128 y0 = c0.run (x); // { L0, R0, L1, R1 } at 2x

        if constexpr (exponent == 1)
        {
            // Reorders { L0, R0, L1, R1 } into { L0, L1, R0, R1 }, so that each channel is one
            // pair to store.
            const __m128 v = _mm_shuffle_ps (y0, y0, _MM_SHUFFLE (3, 1, 2, 0));
            storePair (outL + 2 * i, v);
            if constexpr (stereo)
                storePair (outR + 2 * i, _mm_movehl_ps (v, v));
        }
        else if constexpr (exponent == 2)
        {
            // Each 2x sample is again copied into both paths of the next stage. The earlier sample
            // must run first, because c1 carries its state from one call to the next.
            const __m128 a = c1.run (_mm_movelh_ps (y0, y0));
            const __m128 b = c1.run (_mm_movehl_ps (y0, y0));
            storeQuad<stereo> (outL + 4 * i, outR + 4 * i, a, b);
        }
        else
        {
            // One input frame becomes eight: y0 gives a and b at 4x, then a gives p and q, and b
            // gives r and s at 8x. Calls on any one cascade must stay in time order, so p, q, r, s
            // cannot be reshuffled.
            const __m128 a = c1.run (_mm_movelh_ps (y0, y0));
            const __m128 p = c2.run (_mm_movelh_ps (a, a));
            const __m128 q = c2.run (_mm_movehl_ps (a, a));
            storeQuad<stereo> (outL + 8 * i, outR + 8 * i, p, q);
            const __m128 b = c1.run (_mm_movehl_ps (y0, y0));
            const __m128 r = c2.run (_mm_movelh_ps (b, b));
            const __m128 s = c2.run (_mm_movehl_ps (b, b));
            storeQuad<stereo> (outL + 8 * i + 4, outR + 8 * i + 4, r, s);
        }
    }

    // Only the stages that ran are written back.
    c0.save (up[0]);
    if constexpr (exponent > 1)
        c1.save (up[1]);
    if constexpr (exponent > 2)
        c2.save (up[2]);
}

template <bool stereo, int exponent>
void HalfbandOversampler::downKernel (float* outL, float* outR, size_t n) noexcept
{
    Cascade<downCount<0> (exponent), Lanes> c0 (down[0]);
    Cascade<downCount<1> (exponent), Lanes> c1 (down[1]);
    Cascade<downCount<2> (exponent), Lanes> c2 (down[2]);
    __m128 d0 = _mm_load_ps (downDelay[0].v);
    __m128 d1 = _mm_load_ps (downDelay[1].v);
    __m128 d2 = _mm_load_ps (downDelay[2].v);
    __m128 tIn = _mm_load_ps (thiranIn.v);
    __m128 tOut = _mm_load_ps (thiranOut.v);
    const __m128 alpha = _mm_set1_ps (thiranAlpha);
    const bool thiran = useFractionalDelay;
    const float* srcL = channels[0];
    const float* srcR = channels[1];

    for (size_t i = 0; i < n; ++i)
    {
        __m128 y;
        if constexpr (exponent == 1)
        {
            // Interleaving gives { L0, R0, L1, R1 }, the even and odd frames that decimate
            // expects. In mono the left samples fill the right lanes too.
            const __m128 l = loadPair (srcL + 2 * i);
            y = c0.decimate (_mm_unpacklo_ps (l, stereo ? loadPair (srcR + 2 * i) : l), d0);
        }
        else if constexpr (exponent == 2)
        {
            const __m128 l = _mm_loadu_ps (srcL + 4 * i);
            const __m128 r = stereo ? _mm_loadu_ps (srcR + 4 * i) : l;
            // The stages run in the reverse order of the way up, highest rate first. The low
            // halves hold frames 0 and 1, the high halves frames 2 and 3, and movelh then joins
            // the two valid halves of a and b into one pair for c0.
            const __m128 a = c1.decimate (_mm_unpacklo_ps (l, r), d1);
            const __m128 b = c1.decimate (_mm_unpackhi_ps (l, r), d1);
            y = c0.decimate (_mm_movelh_ps (a, b), d0);
        }
        else
        {
            const __m128 l0 = _mm_loadu_ps (srcL + 8 * i);
            const __m128 r0 = stereo ? _mm_loadu_ps (srcR + 8 * i) : l0;
            const __m128 l1 = _mm_loadu_ps (srcL + 8 * i + 4);
            const __m128 r1 = stereo ? _mm_loadu_ps (srcR + 8 * i + 4) : l1;
            // Eight frames shrink to p, q, r, s, then to a and b, then to one y. Every decimate
            // call also moves its stage's delay on, so the calls on each stage have to follow time
            // order.
            const __m128 p = c2.decimate (_mm_unpacklo_ps (l0, r0), d2);
            const __m128 q = c2.decimate (_mm_unpackhi_ps (l0, r0), d2);
            const __m128 a = c1.decimate (_mm_movelh_ps (p, q), d1);
            const __m128 r = c2.decimate (_mm_unpacklo_ps (l1, r1), d2);
            const __m128 s = c2.decimate (_mm_unpackhi_ps (l1, r1), d2);
            const __m128 b = c1.decimate (_mm_movelh_ps (r, s), d1);
            y = c0.decimate (_mm_movelh_ps (a, b), d0);
        }

        // Thiran: out = x[n-1] + alpha (x[n] - out[n-1]); a select, not a branch, keeps the loop straight.
        const __m128 t = _mm_add_ps (tIn, _mm_mul_ps (alpha, _mm_sub_ps (y, tOut)));
        // The history keeps the unfiltered y, so this has to come before y is replaced by the
        // selected output.
        tIn = y;
        tOut = t;
        y = thiran ? t : y;

        _mm_store_ss (outL + i, y);
        if constexpr (stereo)
            _mm_store_ss (outR + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    c0.save (down[0]);
    _mm_store_ps (downDelay[0].v, d0);
    if constexpr (exponent > 1)
    {
        c1.save (down[1]);
        _mm_store_ps (downDelay[1].v, d1);
    }
    if constexpr (exponent > 2)
    {
        c2.save (down[2]);
        _mm_store_ps (downDelay[2].v, d2);
    }
    _mm_store_ps (thiranIn.v, tIn);
    _mm_store_ps (thiranOut.v, tOut);
}

// Turns the stage count into a template argument once per block, which keeps the choice out of the
// sample loop. The constructor has clamped numStages, so the default case means three stages.
template <bool stereo>
void HalfbandOversampler::runUp (const float* inL, const float* inR, size_t n) noexcept
{
    switch (numStages)
    {
        case 1: upKernel<stereo, 1> (inL, inR, n); break;
        case 2: upKernel<stereo, 2> (inL, inR, n); break;
        default: upKernel<stereo, 3> (inL, inR, n); break;
    }
}

template <bool stereo>
void HalfbandOversampler::runDown (float* outL, float* outR, size_t n) noexcept
{
    switch (numStages)
    {
        case 1: downKernel<stereo, 1> (outL, outR, n); break;
        case 2: downKernel<stereo, 2> (outL, outR, n); break;
        default: downKernel<stereo, 3> (outL, outR, n); break;
    }
}

// JUCE snaps its allpass states to zero after every block; doing the same keeps outputs identical.
void HalfbandOversampler::snapStatesToZero() noexcept
{
   #if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    const __m128 lo = _mm_set1_ps (-1.0e-8f), hi = _mm_set1_ps (1.0e-8f);
    auto snap = [lo, hi] (Lanes& lanes)
    {
        const __m128 s = _mm_load_ps (lanes.v);
        // The mask is set where a state lies outside +-1e-8, so 5e-9 becomes 0 and 2e-8 stays. A
        // NaN fails both comparisons and is cleared as well. The decimators' delays and the Thiran
        // history are not snapped.
        const __m128 keep = _mm_or_ps (_mm_cmplt_ps (s, lo), _mm_cmpgt_ps (s, hi));
        _mm_store_ps (lanes.v, _mm_and_ps (s, keep));
    };
    for (int n = 0; n < numStages; ++n)
    {
        for (auto& lanes : up[n].state)
            snap (lanes);
        for (auto& lanes : down[n].state)
            snap (lanes);
    }
   #endif
}

juce::dsp::AudioBlock<float> HalfbandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    // A mono block through a stereo instance runs its one channel in both lanes.
    jassert (ready && input.getNumChannels() >= 1 && input.getNumChannels() <= numChannels);
    const size_t n = input.getNumSamples();
    const size_t outSamples = n * getOversamplingFactor();
    jassert (outSamples <= maxOversampled);
    // Repeats the assertions for builds where jassert does nothing; the caller then gets an empty
    // block and no filter state moves.
    if (! ready || outSamples > maxOversampled || input.getNumChannels() == 0)
        return {};

    const float* inL = input.getChannelPointer (0);
    // The instance's channel count decides, not the block's, so the right-hand states keep
    // advancing during mono blocks.
    if (numChannels == 2)
        runUp<true> (inL, input.getNumChannels() > 1 ? input.getChannelPointer (1) : inL, n);
    else
        runUp<false> (inL, inL, n);
    snapStatesToZero();

    // The view points into the internal buffer, which the next call overwrites, and has the
    // instance's channel count even for a mono input.
    return juce::dsp::AudioBlock<float> (channels, numChannels, 0, outSamples);
}

// The argument supplies only the destination and the length; the samples come from the internal
// buffer that processSamplesUp filled, so that call has to come first with the same length. If a
// check fails, the output is left untouched.
void HalfbandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    jassert (ready && output.getNumChannels() >= 1 && output.getNumChannels() <= numChannels);
    const size_t n = output.getNumSamples();
    jassert (n * getOversamplingFactor() <= maxOversampled);
    if (! ready || n * getOversamplingFactor() > maxOversampled || output.getNumChannels() == 0)
        return;

    float* outL = output.getChannelPointer (0);
    // With one output channel, the right-hand result of a stereo instance goes to the discard
    // buffer, sized for the largest block.
    if (numChannels == 2)
        runDown<true> (outL, output.getNumChannels() > 1 ? output.getChannelPointer (1) : discard.data(), n);
    else
        runDown<false> (outL, outL, n);
    snapStatesToZero();
}

} // namespace orvel
