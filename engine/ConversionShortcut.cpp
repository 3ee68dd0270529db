// Compiled once per SIMD target (Highway's foreach_target); the set-up once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/ConversionShortcut.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/ConversionShortcut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// acc[i] += sum over j of reversed[j] * x[i - numTaps + 1 + j], for i below n rounded up to whole
// vectors (the buffers are padded for that). Four vectors share each broadcast tap, and the two
// halves of the taps run side by side: eight sums in flight hide the multiply-add latency.
void ShortcutConvolve (const double* reversed, int numTaps, const double* x, double* acc, int n)
{
    const hn::ScalableTag<double> d;
    const int lanes = (int) hn::Lanes (d);
    const double* start = x - numTaps + 1;
    const int half = numTaps / 2;
    int i = 0;
    for (; i + 4 * lanes <= n; i += 4 * lanes)
    {
        auto a0 = hn::LoadU (d, acc + i);
        auto a1 = hn::LoadU (d, acc + i + lanes);
        auto a2 = hn::LoadU (d, acc + i + 2 * lanes);
        auto a3 = hn::LoadU (d, acc + i + 3 * lanes);
        auto b0 = hn::Zero (d), b1 = hn::Zero (d), b2 = hn::Zero (d), b3 = hn::Zero (d);
        const double* p = start + i;
        const double* q = p + half;
        for (int j = 0; j < half; ++j, ++p, ++q)
        {
            const auto h = hn::Set (d, reversed[j]);
            const auto g = hn::Set (d, reversed[j + half]);
            a0 = hn::MulAdd (h, hn::LoadU (d, p), a0);
            b0 = hn::MulAdd (g, hn::LoadU (d, q), b0);
            a1 = hn::MulAdd (h, hn::LoadU (d, p + lanes), a1);
            b1 = hn::MulAdd (g, hn::LoadU (d, q + lanes), b1);
            a2 = hn::MulAdd (h, hn::LoadU (d, p + 2 * lanes), a2);
            b2 = hn::MulAdd (g, hn::LoadU (d, q + 2 * lanes), b2);
            a3 = hn::MulAdd (h, hn::LoadU (d, p + 3 * lanes), a3);
            b3 = hn::MulAdd (g, hn::LoadU (d, q + 3 * lanes), b3);
        }
        for (int j = 2 * half; j < numTaps; ++j, ++q)
        {
            const auto g = hn::Set (d, reversed[j]);
            b0 = hn::MulAdd (g, hn::LoadU (d, q), b0);
            b1 = hn::MulAdd (g, hn::LoadU (d, q + lanes), b1);
            b2 = hn::MulAdd (g, hn::LoadU (d, q + 2 * lanes), b2);
            b3 = hn::MulAdd (g, hn::LoadU (d, q + 3 * lanes), b3);
        }
        hn::StoreU (hn::Add (a0, b0), d, acc + i);
        hn::StoreU (hn::Add (a1, b1), d, acc + i + lanes);
        hn::StoreU (hn::Add (a2, b2), d, acc + i + 2 * lanes);
        hn::StoreU (hn::Add (a3, b3), d, acc + i + 3 * lanes);
    }
    for (; i < n; i += lanes)
    {
        auto a = hn::LoadU (d, acc + i);
        const double* p = start + i;
        for (int j = 0; j < numTaps; ++j)
            a = hn::MulAdd (hn::Set (d, reversed[j]), hn::LoadU (d, p + j), a);
        hn::StoreU (a, d, acc + i);
    }
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (ShortcutConvolve);

namespace
{
constexpr int padding = 16; // the widest vector's lanes, with room to spare

// One channel of the 8x up then down conversion in double precision, section by section as the
// oversampler's kernels run it.
class ExactConversion
{
public:
    explicit ExactConversion (const HalfbandOversampler& os) : stages (os.numStages)
    {
        for (int s = 0; s < stages; ++s)
            for (int k = 0; k < HalfbandOversampler::maxSections; ++k)
                for (int path = 0; path < 2; ++path)
                {
                    upCoef[s][k][path] = os.up[s].coef[k].v[2 * path];
                    downCoef[s][k][path] = os.down[s].coef[k].v[2 * path];
                }
        alpha = os.thiranAlpha;
        thiran = os.useFractionalDelay;
    }

    double step (double x)
    {
        double fast[8];
        up (0, x, fast, 1 << stages);
        double y = down (0, fast, 1 << stages);
        if (thiran)
        {
            const double t = thiranIn + alpha * (y - thiranOut);
            thiranIn = y;
            thiranOut = t;
            y = t;
        }
        return y;
    }

private:
    using Sections = double[HalfbandOversampler::maxSections][2];

    static double run (double x, const Sections& c, Sections& s, int path)
    {
        for (int k = 0; k < HalfbandOversampler::maxSections; ++k)
        {
            const double y = c[k][path] * x + s[k][path];
            s[k][path] = x - c[k][path] * y;
            x = y;
        }
        return x;
    }

    void up (int stage, double x, double* out, int length)
    {
        if (stage >= stages || stage >= HalfbandOversampler::maxStages)
            return;
        const double even = run (x, upCoef[stage], upState[stage], 0);
        const double odd = run (x, upCoef[stage], upState[stage], 1);
        if (stage == stages - 1)
        {
            out[0] = even;
            out[1] = odd;
            return;
        }
        up (stage + 1, even, out, length / 2);
        up (stage + 1, odd, out + length / 2, length / 2);
    }

    double down (int stage, const double* in, int length)
    {
        if (stage >= stages || stage >= HalfbandOversampler::maxStages)
            return 0.0;
        double even, odd;
        if (stage == stages - 1)
        {
            even = in[0];
            odd = in[1];
        }
        else
        {
            even = down (stage + 1, in, length / 2);
            odd = down (stage + 1, in + length / 2, length / 2);
        }
        const double direct = run (even, downCoef[stage], downState[stage], 0);
        const double delayed = run (odd, downCoef[stage], downState[stage], 1);
        const double result = 0.5 * (downDelay[stage] + direct);
        downDelay[stage] = delayed;
        return result;
    }

    int stages;
    Sections upCoef[HalfbandOversampler::maxStages] {}, downCoef[HalfbandOversampler::maxStages] {};
    Sections upState[HalfbandOversampler::maxStages] {}, downState[HalfbandOversampler::maxStages] {};
    double downDelay[HalfbandOversampler::maxStages] {};
    double alpha = 0.0, thiranIn = 0.0, thiranOut = 0.0;
    bool thiran = false;
};
} // namespace

void ConversionShortcut::prepare (const HalfbandOversampler& model, int numChannels, int maxBlock)
{
    jassert (model.numStages == 3 && numChannels >= 1 && numChannels <= 2 && maxBlock > 0);
    channels = numChannels;
    maxSamples = maxBlock;
    stride = history + 8 * maxSamples + padding;
    end = history;

    constexpr int length = 1024;
    std::vector<double> response (length);
    ExactConversion exact (model);
    for (int n = 0; n < length; ++n)
        response[(size_t) n] = exact.step (n == 0 ? 1.0 : 0.0);

    // The slowest poles are the first stage's largest allpass coefficients, negated.
    std::vector<double> coefficients;
    for (const auto* bank : { &model.up[0], &model.down[0] })
        for (const auto& lanes : bank->coef)
            for (int path = 0; path < 2; ++path)
                if (lanes.v[2 * path] < 1.0f)
                    coefficients.push_back (lanes.v[2 * path]);
    std::sort (coefficients.begin(), coefficients.end(), std::greater<>());
    jassert (coefficients.size() >= (size_t) modes);

    // Their weights, from two samples so late that no other pole is left: r0 p0^n + r1 p1^n = h[n].
    constexpr int fitAt = 200;
    const double p0 = -coefficients[0], p1 = -coefficients[1];
    const double a00 = std::pow (p0, fitAt), a01 = std::pow (p1, fitAt);
    const double a10 = a00 * p0, a11 = a01 * p1;
    const double h0 = response[fitAt], h1 = response[fitAt + 1];
    const double det = a00 * a11 - a01 * a10;
    const double r0 = (h0 * a11 - a01 * h1) / det;
    const double r1 = (a00 * h1 - a10 * h0) / det;
    pole[0] = p0;
    pole[1] = p1;
    gain[0] = r0 * std::pow (p0, taps);
    gain[1] = r1 * std::pow (p1, taps);

    impulse.assign ((size_t) taps, 0.0);
    for (int k = 0; k < taps; ++k)
        impulse[(size_t) (taps - 1 - k)] = response[(size_t) k];

   #if JUCE_DEBUG
    for (int n = taps; n < length; ++n)
        jassert (std::abs (responseAt (n) - response[(size_t) n]) < 1.0e-9);
   #endif

    line.assign ((size_t) (channels * stride), 0.0);
    tail.assign ((size_t) (channels * (maxSamples + padding)), 0.0);
    state.assign ((size_t) (channels * modes), 0.0);
    scratch.assign ((size_t) (2 * channels * history), 0.0f);
}

void ConversionShortcut::reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0);
    end = history;
    std::fill (state.begin(), state.end(), 0.0);
}

double ConversionShortcut::responseAt (int n) const noexcept
{
    if (n < 0)
        return 0.0;
    if (n < taps)
        return impulse[(size_t) (taps - 1 - n)];
    double sum = 0.0;
    for (int m = 0; m < modes; ++m)
        sum += gain[m] * std::pow (pole[m], n - taps);
    return sum;
}

void ConversionShortcut::process (const float* const* in, float* const* out, int numUsed, int numSamples) noexcept
{
    jassert (numUsed >= 1 && numSamples <= maxSamples);
    if (numUsed < 1 || numSamples <= 0 || numSamples > maxSamples)
        return;

    // The line is several blocks long, so the history moves to its front only now and then.
    if (end + numSamples > stride - padding)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            double* base = line.data() + ch * stride;
            std::memmove (base, base + end - history, sizeof (double) * (size_t) history);
        }
        end = history;
    }

    double* x[2] {};
    double* t[2] {};
    for (int ch = 0; ch < channels; ++ch)
    {
        x[ch] = line.data() + ch * stride + end;
        t[ch] = tail.data() + ch * (maxSamples + padding);
        const float* src = in[std::min (ch, numUsed - 1)];
        for (int i = 0; i < numSamples; ++i)
            x[ch][i] = (double) src[i];
    }

    // The tail: two one-pole recursions per channel on the input delayed by `taps`, all four
    // side by side.
    {
        double m[2][modes] {};
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < modes; ++k)
                m[ch][k] = state[(size_t) (ch * modes + k)];
        const double* late0 = x[0] - taps;
        const double* late1 = x[channels - 1] - taps;
        for (int i = 0; i < numSamples; ++i)
        {
            m[0][0] = pole[0] * m[0][0] + gain[0] * late0[i];
            m[0][1] = pole[1] * m[0][1] + gain[1] * late0[i];
            m[1][0] = pole[0] * m[1][0] + gain[0] * late1[i];
            m[1][1] = pole[1] * m[1][1] + gain[1] * late1[i];
            t[0][i] = m[0][0] + m[0][1];
            t[channels - 1][i] = m[channels - 1][0] + m[channels - 1][1];
        }
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < modes; ++k)
                state[(size_t) (ch * modes + k)] = m[ch][k];
    }

    if (out != nullptr)
        for (int ch = 0; ch < std::min (numUsed, channels); ++ch)
        {
            HWY_DYNAMIC_DISPATCH (ShortcutConvolve) (impulse.data(), taps, x[ch], t[ch], numSamples);
            for (int i = 0; i < numSamples; ++i)
                out[ch][i] = (float) t[ch][i];
        }

    end += numSamples;
}

void ConversionShortcut::warm (HalfbandOversampler& os) noexcept
{
    jassert ((int) os.numChannels == channels);
    os.reset();
    const int chunk = (int) std::min<size_t> ((size_t) history, os.maxOversampled / os.getOversamplingFactor());
    if (chunk <= 0)
        return;

    float* in[2] = { scratch.data(), scratch.data() + (channels > 1 ? history : 0) };
    float* out[2] = { scratch.data() + channels * history, scratch.data() + channels * history + (channels > 1 ? history : 0) };
    for (int pos = 0; pos < history; pos += chunk)
    {
        const int n = std::min (chunk, history - pos);
        for (int ch = 0; ch < channels; ++ch)
        {
            const double* x = line.data() + ch * stride + end - history + pos;
            for (int i = 0; i < n; ++i)
                in[ch][i] = (float) x[i];
        }
        os.processSamplesUp (juce::dsp::AudioBlock<const float> (in, (size_t) channels, (size_t) n));
        juce::dsp::AudioBlock<float> discard (out, (size_t) channels, (size_t) n);
        os.processSamplesDown (discard);
    }
}

} // namespace orvel
#endif // HWY_ONCE
