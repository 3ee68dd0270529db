/*
 * Saturates up to two channels in place with one of three colours: a tanh between two shelving
 * filters, a tanh whose bias follows the level, or a circuit solver run per channel. prepare must
 * come first, because it derives the coefficients that depend on the rate; after that the setters
 * move gain, wet and enable targets, which process approaches sample by sample. Two banks keep
 * separate filter and shaper state, so a colour change can play old and new together for 5 ms.
 * Outside a fade only the active bank runs, and when the effect is fully off the audio is left
 * untouched.
 */
#include "Saturator.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
// Second-order high shelf at 4 kHz with unity gain at DC and A squared at Nyquist: 1.41254 squared
// is about 2, or +6 dB. The 0.49 cap keeps the corner below Nyquist at low rates. Dividing by a0
// matters because biquadPair assumes a leading denominator coefficient of 1.
void highShelf (Biquad& f, double sampleRate, double A) noexcept
{
    const double fc = std::min (0.49 * sampleRate, 4000.0);
    const double w = kTwoPi * fc / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt (2.0);
    const double twoSqrtAAlpha = 2.0 * std::sqrt (A) * alpha;
    const double a0 = (A + 1.0) - (A - 1.0) * cw + twoSqrtAAlpha;
    f.setCoefficients (A * ((A + 1.0) + (A - 1.0) * cw + twoSqrtAAlpha) / a0,
                       -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0,
                       A * ((A + 1.0) + (A - 1.0) * cw - twoSqrtAAlpha) / a0,
                       2.0 * ((A - 1.0) - (A + 1.0) * cw) / a0,
                       ((A + 1.0) - (A - 1.0) * cw - twoSqrtAAlpha) / a0);
}
} // namespace

void Saturator::Bank::prepare (double rate) noexcept
{
    for (auto& c : circuits)
        c.prepare (rate);

    // The two A values are reciprocals, so the shelves cancel for quiet signals. Louder treble
    // reaches the tanh 6 dB hotter and saturates first. Changing one value without the other tilts
    // the overall response.
    highShelf (tapePreShelf, rate, 1.4125375446227544);
    highShelf (tapePostShelf, rate, 0.7079457843841379);
    // One-pole decay with a 20 ms time constant, used by the tube envelope.
    tubeEnvCoeff = std::exp (-1.0 / (0.02 * rate));

    // Second-order Butterworth high-pass at 10 Hz, which removes the offset the tube bias leaves
    // behind.
    const double fc = std::min (10.0, 0.49 * rate);
    const double w = kTwoPi * fc / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    tubeDcBlock.setCoefficients ((1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0,
                                 -2.0 * cw / a0, (1.0 - alpha) / a0);
    clear();
}

// Zeroes the signal history only; mode, toneCoeff and the filter coefficients survive. A zeroed
// shaper is consistent, since ln cosh 0 is 0.
void Saturator::Bank::clear() noexcept
{
    for (auto& c : circuits)
        c.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        tubeEnvelope[ch] = 0.0;
        toneState[ch] = 0.0;
        shaper[ch] = {};
    }
    tapePreShelf.clear();
    tapePostShelf.clear();
    tubeDcBlock.clear();
}

namespace
{
using simd::V2;

// The biquad's own recurrence on both channels at once, in the same order of operations.
inline V2 biquadPair (Biquad& f, V2 x) noexcept
{
    // Transposed direct form II. Both states are loaded before either is stored, because the new
    // z1 needs the old z2.
    const V2 z1 = _mm_loadu_pd (f.z1), z2 = _mm_loadu_pd (f.z2);
    const V2 y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (f.b0), x), z1);
    _mm_storeu_pd (f.z1, _mm_add_pd (_mm_sub_pd (_mm_mul_pd (_mm_set1_pd (f.b1), x), _mm_mul_pd (_mm_set1_pd (f.a1), y)), z2));
    _mm_storeu_pd (f.z2, _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (f.b2), x), _mm_mul_pd (_mm_set1_pd (f.a2), y)));
    return y;
}

inline double lane0 (V2 v) noexcept { return _mm_cvtsd_f64 (v); }
inline double lane1 (V2 v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
} // namespace

// Returns the mean of tanh over the step from the previous input to v, as the difference of ln
// cosh divided by the step. Going from 0 to 1 gives about 0.434 rather than tanh 1 = 0.762, which
// softens the harmonics that would alias.
inline V2 Saturator::Bank::antialiasedTanh (V2 v) noexcept
{
    // First-order antiderivative form; the midpoint tanh avoids dividing by a vanishing step.
    const V2 lastIn = _mm_set_pd (shaper[1].lastIn, shaper[0].lastIn);
    const V2 lastLogCosh = _mm_set_pd (shaper[1].lastLogCosh, shaper[0].lastLogCosh);
    const V2 e = simd::expMinusTwoAbs2Lanes (v);
    const V2 lv = simd::logCoshFromExp2Lanes (v, e);
    const V2 diff = _mm_sub_pd (v, lastIn);
    V2 y = _mm_div_pd (_mm_sub_pd (lv, lastLogCosh), diff);
    // Decided per lane. A zero step makes that lane's quotient 0/0, and the bitwise select below
    // discards the NaN.
    const V2 tiny = _mm_cmplt_pd (simd::abs2 (diff), _mm_set1_pd (0.00001));
    if (_mm_movemask_pd (tiny) != 0)
    {
        // A repeated value (silence, DC) is its own midpoint, and its exponential is already here.
        const bool repeated = _mm_movemask_pd (_mm_cmpeq_pd (v, lastIn)) == 3;
        // The shortcut needs both lanes to repeat, because e was computed from v and not from the
        // midpoint.
        const V2 mid = repeated ? simd::tanhFromExp2Lanes (v, e)
                                : simd::tanh2Lanes (_mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (v, lastIn)));
        y = _mm_or_pd (_mm_and_pd (tiny, mid), _mm_andnot_pd (tiny, y));
    }
    // Input and ln cosh must be stored as a pair, or the next quotient would mix two different
    // points.
    _mm_storel_pd (&shaper[0].lastIn, v);
    _mm_storeh_pd (&shaper[1].lastIn, v);
    _mm_storel_pd (&shaper[0].lastLogCosh, lv);
    _mm_storeh_pd (&shaper[1].lastLogCosh, lv);
    return y;
}

template <int Mode>
inline V2 Saturator::Bank::run (V2 in, int numChannels) noexcept
{
    if constexpr (Mode == tube)
    {
        // The bias is 0.22 times the smoothed level, so louder input is clipped less
        // symmetrically. With the envelope at 1, a held +1 gives about 0.62 and a held -1 about
        // -0.87 before the DC block. Subtracting tanh of the bias keeps silence at zero.
        V2 env = _mm_loadu_pd (tubeEnvelope);
        env = _mm_add_pd (env, _mm_mul_pd (_mm_sub_pd (simd::abs2 (in), env), _mm_set1_pd (1.0 - tubeEnvCoeff)));
        _mm_storeu_pd (tubeEnvelope, env);
        const V2 bias = _mm_mul_pd (_mm_set1_pd (0.22), env);
        const V2 y = _mm_sub_pd (antialiasedTanh (_mm_add_pd (in, bias)), simd::tanh2Lanes (bias));
        return biquadPair (tubeDcBlock, y);
    }
    else if constexpr (Mode == overdrive)
    {
        // The clipper's solve branches per sample, so each channel runs on its own.
        const double y0 = circuits[0].process (lane0 (in));
        // In mono the second circuit is not run, so its state stays as it was.
        const double y1 = numChannels > 1 ? circuits[1].process (lane1 (in)) : 0.0;
        return _mm_set_pd (y1, y0);
    }
    else
    {
        const V2 e = biquadPair (tapePreShelf, in);
        const V2 u = biquadPair (tapePostShelf, antialiasedTanh (e));
        // One-pole low-pass whose corner setDrive lowers as the drive rises.
        V2 tone = _mm_loadu_pd (toneState);
        tone = _mm_add_pd (tone, _mm_mul_pd (_mm_sub_pd (u, tone), _mm_set1_pd (toneCoeff)));
        _mm_storeu_pd (toneState, tone);
        return tone;
    }
}

V2 Saturator::Bank::processPair (V2 x, int numChannels) noexcept
{
    // Any value other than tube or overdrive plays as tape.
    switch (mode)
    {
        case tube: return run<tube> (x, numChannels);
        case overdrive: return run<overdrive> (x, numChannels);
        default: return run<tape> (x, numChannels);
    }
}

// The rate is stored before setDrive, which needs it for the tone coefficient. The snap forces
// that recalculation even though the drive itself has not changed.
void Saturator::prepare (double rate) noexcept
{
    sampleRate = rate;
    for (auto& b : banks)
        b.prepare (rate);
    crossfadeStep = (float) (1.0 / (0.005 * rate));
    preGain.length = postGain.length = wet.length = 512;
    reset();
    setDrive (drive, true);
}

// Ends any colour fade and ramp at once; the enable level is kept.
void Saturator::reset() noexcept
{
    clearBanks();
    banks[activeBank].mode = mode;
    crossfade = 1.0f;
    preGain.snap();
    postGain.snap();
    wet.snap();
    cleared = false;
}

void Saturator::clearBanks() noexcept
{
    banks[0].clear();
    banks[1].clear();
}

void Saturator::setMode (int newMode) noexcept
{
    if (newMode == mode)
        return;
    mode = newMode;
    // The new colour starts from silence in the idle bank while the previous one keeps its history
    // and fades out.
    activeBank ^= 1;
    banks[activeBank].mode = mode;
    banks[activeBank].clear();
    crossfade = 0.0f;
}

void Saturator::setEnabled (float target, bool snap) noexcept
{
    enableTarget = target;
    if (snap)
        enable = target;
}

void Saturator::setDrive (float newDrive, bool snap) noexcept
{
    // The skip compares with the last accepted drive, so a slow series of tiny moves still takes
    // effect once their sum reaches 0.0001.
    const float d = std::clamp (newDrive, 0.0f, 10.0f);
    if (! snap && std::abs (d - drive) < 0.0001f)
        return;

    drive = d;
    // The mix is fully wet from drive 1 upwards. Each unit adds 1.8 dB before the shaper and takes
    // 70 % of it back after: drive 10 gives +18 dB in and -12.6 dB out.
    wet.setTarget (std::clamp (d, 0.0f, 1.0f));
    preGain.setTarget (std::pow (10.0f, 1.8f * d * 0.05f));
    postGain.setTarget (std::pow (10.0f, -1.8f * d * 0.7f * 0.05f));
    if (snap)
    {
        wet.snap();
        preGain.snap();
        postGain.snap();
    }

    // Darker top end as the drive rises: 45 kHz at 0 down to 12 kHz at 10.
    const double fc = 45000.0 * std::pow (0.26666666666666666, (double) d / 10.0);
    const double coeff = 1.0 - std::exp (-kTwoPi * fc / sampleRate);
    // Both banks get the coefficient, so a later switch to tape finds it up to date.
    banks[0].toneCoeff = coeff;
    banks[1].toneCoeff = coeff;
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Bypass requires the wet ramp to have settled at zero, or enable to have arrived at zero with
    // no request to return.
    if ((! wet.isMoving() && wet.current == 0.0f) || (enable == 0.0f && enableTarget == 0.0f))
    {
        // The flag limits the clearing to the first skipped block, so old tails cannot sound when
        // processing resumes.
        if (! cleared)
        {
            cleared = true;
            clearBanks();
            crossfade = 1.0f;
        }
        return;
    }

    cleared = false;
    numChannels = std::min (numChannels, 2); // the banks hold state for two channels
    int i = 0;
    // A colour fade runs both banks, one sample at a time, until it completes.
    for (; i < numSamples && crossfade < 1.0f; ++i)
    {
        const float pre = preGain.next();
        const float post = postGain.next();
        const float w = wet.next();
        const float m = enable * w;

        Bank& active = banks[activeBank];
        Bank& other = banks[activeBank ^ 1];
        float x[2] = { channels[0][i], numChannels > 1 ? channels[1][i] : 0.0f };
        const V2 u = _mm_set_pd ((double) (x[1] * pre), (double) (x[0] * pre));
        const V2 ya = active.processPair (u, numChannels), yo = other.processPair (u, numChannels);
        const float yas[2] = { (float) lane0 (ya), (float) lane1 (ya) };
        const float yos[2] = { (float) lane0 (yo), (float) lane1 (yo) };
        for (int c = 0; c < numChannels; ++c)
        {
            // crossfade weights the new colour and its complement the old one. At full mix the wet
            // sample is written directly, avoiding the rounding of x + (y - x).
            float y = yas[c] * crossfade + yos[c] * (1.0f - crossfade);
            y *= post;
            channels[c][i] = m < 1.0f ? x[c] + (y - x[c]) * m : y;
        }

        crossfade = std::min (1.0f, crossfade + crossfadeStep);
        // The last step is cut to the remaining distance, so a fade-out lands on exactly 0 and the
        // bypass test above can match.
        enable += std::clamp (enableTarget - enable, -crossfadeStep, crossfadeStep);
    }

    // Then only the active bank plays, with its colour fixed for the rest of the block.
    Bank& active = banks[activeBank];
    switch (active.mode)
    {
        case tube: processSteady<tube> (channels, numChannels, i, numSamples); break;
        case overdrive: processSteady<overdrive> (channels, numChannels, i, numSamples); break;
        default: processSteady<tape> (channels, numChannels, i, numSamples); break;
    }
}

// Same per-sample arithmetic as the fade loop, without the second bank. It starts where the fade
// stopped and does nothing if the fade used up the block.
template <int Mode>
void Saturator::processSteady (float* const* channels, int numChannels, int from, int to) noexcept
{
    Bank& active = banks[activeBank];
    float* ch0 = channels[0];
    float* ch1 = numChannels > 1 ? channels[1] : nullptr;
    for (int i = from; i < to; ++i)
    {
        const float pre = preGain.next();
        const float post = postGain.next();
        const float w = wet.next();
        const float m = enable * w;

        const float x[2] = { ch0[i], ch1 != nullptr ? ch1[i] : 0.0f };
        const V2 y = active.run<Mode> (_mm_set_pd ((double) (x[1] * pre), (double) (x[0] * pre)), numChannels);
        const float ys[2] = { (float) lane0 (y) * post, (float) lane1 (y) * post };
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = m < 1.0f ? x[c] + (ys[c] - x[c]) * m : ys[c];

        enable += std::clamp (enableTarget - enable, -crossfadeStep, crossfadeStep);
    }
}
} // namespace orvel
