// Compiled once per SIMD target (Highway's foreach_target); the set-up once.
#undef HWY_TARGET_INCLUDE
// The path has to be this file's own, because foreach_target.h includes it again to build the two
// kernels for each further target.
#define HWY_TARGET_INCLUDE "engine/ConversionShortcut.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/ConversionShortcut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace
{
namespace hn = hwy::HWY_NAMESPACE;

// acc[i] += sum over j of reversed[j] * x[i - numTaps + 1 + j], for i below n rounded up to whole
// vectors (the buffers are padded for that). Four vectors share each broadcast tap, and the two
// halves of the taps run side by side: eight sums in flight hide the multiply-add latency.
void ShortcutConvolve (const double* reversed, int numTaps, const double* x, double* acc, int n)
{
    const hn::ScalableTag<double> d;
    const int lanes = (int) hn::Lanes (d);
    // Points at the sample for the first reversed tap. With 4 taps, output 0 uses x[-3] to x[0],
    // so the caller must keep numTaps - 1 valid samples in front of x.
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
        // An odd numTaps leaves one tap over, since 2 * half is then numTaps - 1. q has already
        // moved on to that tap's sample.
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
    // Handles the rest a whole vector at a time, so it may read and write past n. With 4 lanes and
    // n = 18, the loop above covers 0 to 15 and this one 16 to 19; the last two results mean
    // nothing and must be ignored.
    for (; i < n; i += lanes)
    {
        auto a = hn::LoadU (d, acc + i);
        const double* p = start + i;
        for (int j = 0; j < numTaps; ++j)
            a = hn::MulAdd (hn::Set (d, reversed[j]), hn::LoadU (d, p + j), a);
        hn::StoreU (a, d, acc + i);
    }
}

// tail[i] = sum over the modes of m' = pole m + gain late[i], the modes across the lanes.
void ShortcutModes (const double* pole, const double* gain, double* state, const double* late, double* tail, int n)
{
    // At most four lanes, so that the twelve modes fill whole vectors on every target.
    const hn::CappedTag<double, 4> d;
    constexpr int lanes = (int) hn::MaxLanes (d);
    // Twelve modes make three vectors of four lanes or six of two. The counts size the arrays
    // below, so they must be compile-time constants.
    constexpr int vectors = ConversionShortcut::modes / lanes;
    static_assert (vectors * lanes == ConversionShortcut::modes, "the modes fill whole vectors");
    hn::Vec<decltype (d)> p[vectors], g[vectors], m[vectors];
    for (int v = 0; v < vectors; ++v)
    {
        p[v] = hn::LoadU (d, pole + v * lanes);
        g[v] = hn::LoadU (d, gain + v * lanes);
        // The modes live in registers during the block and go back to state at the end, so that
        // the next block continues the same decay.
        m[v] = hn::LoadU (d, state + v * lanes);
    }
    for (int i = 0; i < n; ++i)
    {
        const auto x = hn::Set (d, late[i]);
        auto sum = hn::Zero (d);
        for (int v = 0; v < vectors; ++v)
        {
            // The input is added before summing, so late[i] already counts in tail[i] with weight
            // gain. responseAt relies on the same convention: power 0 at n = taps.
            m[v] = hn::MulAdd (p[v], m[v], hn::Mul (g[v], x));
            sum = hn::Add (sum, m[v]);
        }
        tail[i] = hn::GetLane (hn::SumOfLanes (d, sum));
    }
    for (int v = 0; v < vectors; ++v)
        hn::StoreU (m[v], d, state + v * lanes);
}
} // namespace
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
// Builds the table from which HWY_DYNAMIC_DISPATCH picks the kernel suited to the running CPU.
HWY_EXPORT (ShortcutConvolve);
HWY_EXPORT (ShortcutModes);

namespace
{
constexpr int padding = 16; // the widest vector's lanes, with room to spare

// One channel of the 8x up then down conversion in double precision, section by section as the
// oversampler's kernels run it.
class ExactConversion
{
public:
    // Takes lane 0 for the even path and lane 2 for the odd one.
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

    // Sends one low-rate sample up through all stages and back down, returning one low-rate
    // sample. fast holds 8 values, which allows three stages at most.
    double step (double x)
    {
        double fast[8];
        up (0, x, fast, 1 << stages);
        double y = down (0, fast, 1 << stages);
        if (thiran)
        {
            // First-order allpass for the fractional delay: it shifts phase but leaves the level
            // alone, so a steady input comes out unchanged.
            const double t = thiranIn + alpha * (y - thiranOut);
            thiranIn = y;
            thiranOut = t;
            y = t;
        }
        return y;
    }

private:
    using Sections = double[HalfbandOversampler::maxSections][2];

    // Chain of first-order allpass sections, each with one state value and its pole at -c. With c
    // = 1 and a zero state, y equals x and the state stays zero, so such a section is a plain
    // pass-through.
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

    // Each stage turns one sample into two, and the even one is fully expanded before the odd one.
    // That is time order, which the states need because all calls for a stage share them: stage 0
    // runs once per input sample, stage 1 twice, stage 2 four times.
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

    // Mirror image of up: the deeper stage first delivers two samples, the earlier one first, and
    // this stage merges them into one.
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
        // The odd branch is used one call late, which gives the half-band filter its delay between
        // the branches. Halving the sum keeps a steady signal at its level.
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

// Replaces the whole conversion by one filter at the low rate. It measures the model's impulse
// response, keeps the first `taps` values for direct convolution and fits the rest as a sum of
// decaying modes. It allocates, so it belongs outside the audio callback, and it must run before
// reset, process or warm.
void ConversionShortcut::prepare (const HalfbandOversampler& model, int numChannels, int maxBlock)
{
    jassert (model.numStages == 3 && numChannels >= 1 && numChannels <= 2 && maxBlock > 0);
    channels = numChannels;
    maxSamples = maxBlock;
    // Room for the history plus eight full blocks: after a move, eight blocks of maxSamples fit
    // and the ninth triggers the next move.
    stride = history + 8 * maxSamples + padding;
    end = history;

    constexpr int length = 1024;
    std::vector<double> response (length);
    ExactConversion exact (model);
    for (int n = 0; n < length; ++n)
        response[(size_t) n] = exact.step (n == 0 ? 1.0 : 0.0);

    // Every allpass section's pole, as it appears at the lower rate: stage s runs at 2^s times that
    // rate, so its pole -a becomes (-a)^(2^s). The slowest ones carry the tail.
    std::vector<double> poles;
    // Coefficients of 1 are skipped because those sections only pass the signal through. A
    // coefficient of 0.5 gives the pole -0.5 in stage 0, 0.25 in stage 1 and 0.0625 in stage 2.
    for (int st = 0; st < model.numStages; ++st)
        for (const auto* bank : { &model.up[st], &model.down[st] })
            for (const auto& lanes : bank->coef)
                for (int path = 0; path < 2; ++path)
                    if (lanes.v[2 * path] < 1.0f)
                        poles.push_back (std::pow (-(double) lanes.v[2 * path], 1 << st));
    // Sorted by magnitude because poles can be negative; the first `modes` entries are then the
    // ones that decay slowest.
    std::sort (poles.begin(), poles.end(), [] (double a, double b) { return std::abs (a) > std::abs (b); });
    jassert (poles.size() >= (size_t) modes);

    // Their weights by least squares over the response from `taps` on (normal equations in long
    // double; the weights stay below 1, so the system is well conditioned).
    constexpr int span = 500;
    // The extra last column is the right-hand side. column[i] holds pole i to the power n - taps,
    // starting at 1, so each weight is its mode's value at n = taps.
    long double system[modes][modes + 1] {};
    long double column[modes];
    for (int i = 0; i < modes; ++i)
        column[i] = 1.0L;
    // Reads the response up to taps + span - 1, so taps + span must not exceed length.
    for (int n = taps; n < taps + span; ++n)
    {
        for (int i = 0; i < modes; ++i)
        {
            for (int j = 0; j < modes; ++j)
                system[i][j] += column[i] * column[j];
            system[i][modes] += column[i] * (long double) response[(size_t) n];
        }
        for (int i = 0; i < modes; ++i)
            column[i] *= (long double) poles[(size_t) i];
    }
    // Gauss-Jordan elimination with row pivoting. Each column is cleared above and below the
    // diagonal, so no back substitution is needed and each weight is simply the right-hand side
    // over the diagonal.
    for (int c = 0; c < modes; ++c)
    {
        int pivot = c;
        for (int r = c + 1; r < modes; ++r)
            if (std::abs (system[r][c]) > std::abs (system[pivot][c]))
                pivot = r;
        for (int k = 0; k <= modes; ++k)
            std::swap (system[c][k], system[pivot][k]);
        for (int r = 0; r < modes; ++r)
            if (r != c)
            {
                // Starting at column c is enough, as the pivot row is already zero to the left of
                // it.
                const long double f = system[r][c] / system[c][c];
                for (int k = c; k <= modes; ++k)
                    system[r][k] -= f * system[c][k];
            }
    }
    for (int i = 0; i < modes; ++i)
    {
        pole[i] = poles[(size_t) i];
        gain[i] = (double) (system[i][modes] / system[i][i]);
    }

    impulse.assign ((size_t) taps, 0.0);
    // Stored newest tap last, so the convolution can walk taps and samples in the same direction.
    for (int k = 0; k < taps; ++k)
        impulse[(size_t) (taps - 1 - k)] = response[(size_t) k];

   #if JUCE_DEBUG
    // Debug builds compare the fitted tail with the measured response, also beyond the span used
    // for the fit.
    for (int n = taps; n < length; ++n)
        jassert (std::abs (responseAt (n) - response[(size_t) n]) < 1.0e-10);
   #endif

    line.assign ((size_t) (channels * stride), 0.0);
    tail.assign ((size_t) (channels * (maxSamples + padding)), 0.0);
    state.assign ((size_t) (channels * modes), 0.0);
    // Input and output buffers for warm, reserved here so that warm itself need not allocate.
    scratch.assign ((size_t) (2 * channels * history), 0.0f);
}

void ConversionShortcut::reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0);
    end = history;
    std::fill (state.begin(), state.end(), 0.0);
}

// Impulse response of the shortcut at sample n: the stored taps, un-reversed, then the sum of the
// modes. At n = taps every power is 1, so the result is the sum of the gains.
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
    // In release builds a block that is too long returns here, leaving out and the stored history
    // as they were.
    if (numUsed < 1 || numSamples <= 0 || numSamples > maxSamples)
        return;

    // The line is several blocks long, so the history moves to its front only now and then.
    if (end + numSamples > stride - padding)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            // memmove, because the old and new places of the history can overlap.
            double* base = line.data() + ch * stride;
            std::memmove (base, base + end - history, sizeof (double) * (size_t) history);
        }
        end = history;
    }

    double* x[2] {};
    double* t[2] {};
    for (int ch = 0; ch < channels; ++ch)
    {
        // x points at the new samples inside the line, so negative indices reach the past. The
        // modes read from x - taps, hence history must be at least taps.
        x[ch] = line.data() + ch * stride + end;
        t[ch] = tail.data() + ch * (maxSamples + padding);
        // With fewer inputs than channels, the last input also feeds the remaining ones, which
        // keeps their history and modes running.
        const float* src = in[std::min (ch, numUsed - 1)];
        for (int i = 0; i < numSamples; ++i)
            x[ch][i] = (double) src[i];
    }

    // The tail: one-pole recursions on the input delayed by `taps`, the modes side by side.
    for (int ch = 0; ch < channels; ++ch)
        HWY_DYNAMIC_DISPATCH (ShortcutModes) (pole, gain, state.data() + ch * modes, x[ch] - taps, t[ch], numSamples);

    // A null out asks only for the state to be kept up. The modes have to see every sample, but
    // the convolution has no state beyond the line and can be left out.
    if (out != nullptr)
        for (int ch = 0; ch < std::min (numUsed, channels); ++ch)
        {
            // Adds the direct part on top of the tail already in t, so the modes must have run
            // first.
            HWY_DYNAMIC_DISPATCH (ShortcutConvolve) (impulse.data(), taps, x[ch], t[ch], numSamples);
            for (int i = 0; i < numSamples; ++i)
                out[ch][i] = (float) t[ch][i];
        }

    end += numSamples;
}

// Prepares the real oversampler to take over: after a reset it replays the last `history` input
// samples and drops the output, so its filters hold the state of the recent signal. The shortcut's
// own line and modes are not changed.
void ConversionShortcut::warm (HalfbandOversampler& os) noexcept
{
    jassert ((int) os.numChannels == channels);
    os.reset();
    // A chunk must fit the oversampler's own buffer: 4096 oversampled values at factor 8 allow 512
    // samples. If nothing fits, the oversampler is left merely reset.
    const int chunk = (int) std::min<size_t> ((size_t) history, os.maxOversampled / os.getOversamplingFactor());
    if (chunk <= 0)
        return;

    // In mono the second pointers repeat the first; they are not used, as the blocks below are
    // built with one channel.
    float* in[2] = { scratch.data(), scratch.data() + (channels > 1 ? history : 0) };
    float* out[2] = { scratch.data() + channels * history, scratch.data() + channels * history + (channels > 1 ? history : 0) };
    for (int pos = 0; pos < history; pos += chunk)
    {
        const int n = std::min (chunk, history - pos);
        for (int ch = 0; ch < channels; ++ch)
        {
            // end never drops below history, so this start is always inside the line; pos 0 is the
            // oldest sample.
            const double* x = line.data() + ch * stride + end - history + pos;
            for (int i = 0; i < n; ++i)
                in[ch][i] = (float) x[i];
        }
        // Up and down run in pairs for each chunk, so that both filter directions are warmed over
        // the same samples.
        os.processSamplesUp (juce::dsp::AudioBlock<const float> (in, (size_t) channels, (size_t) n));
        juce::dsp::AudioBlock<float> discard (out, (size_t) channels, (size_t) n);
        os.processSamplesDown (discard);
    }
}

} // namespace orvel
#endif // HWY_ONCE
