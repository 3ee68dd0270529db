// Compiled once per SIMD target (Highway's foreach_target); the plain parts only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Saturator.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "Saturator.h"
#include "SimdMath-inl.h"

#include <algorithm>
#include <cmath>


HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = orvel::simd::HWY_NAMESPACE;

// A biquad channel with its state in locals for a loop (Biquad::process's own arithmetic).
struct LocalBiquad
{
    double b0, b1, b2, a1, a2, z1, z2;
    LocalBiquad (const Biquad& f, int c) : b0 (f.b0), b1 (f.b1), b2 (f.b2), a1 (f.a1), a2 (f.a2), z1 (f.z1[c]), z2 (f.z2[c]) {}
    HWY_INLINE double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    void store (Biquad& f, int c) const
    {
        f.z1[c] = z1;
        f.z2[c] = z2;
    }
};

// One bank over n samples of scratch.in into `out`. Channel 1 is skipped with one channel.
// The recurrences (circuit, envelope, shelves, tone, DC block) run in plain code with both
// channels in one loop, so their two dependency chains overlap; the shaper between them runs
// across time in full-width vectors.
template <int Mode>
void runBank (Saturator::Bank& bank, Saturator::Scratch& s, double (*out)[Saturator::kChunk], int n, int chans)
{
    const bool stereo = chans > 1;
    if constexpr (Mode == Saturator::overdrive)
    {
        // Copies, so the circuit state stays in registers rather than round-tripping memory
        // that the compiler must assume the sample arrays may alias.
        auto left = bank.circuits[0];
        auto right = bank.circuits[1];
        if (stereo)
        {
            for (int i = 0; i < n; ++i)
            {
                out[0][i] = left.process (s.in[0][i]);
                out[1][i] = right.process (s.in[1][i]);
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                out[0][i] = left.process (s.in[0][i]);
        }
        bank.circuits[0] = left;
        if (stereo)
            bank.circuits[1] = right;
        return;
    }
    else
    {
        // Rows for the shaper: slot 0 carries the previous input and its ln cosh.
        for (int c = 0; c < chans; ++c)
        {
            s.shaped[c][0] = bank.shaper[c].lastIn;
            s.logCosh[c][0] = bank.shaper[c].lastLogCosh;
        }
        if constexpr (Mode == Saturator::tube)
        {
            const double k = 1.0 - bank.tubeEnvCoeff;
            double env0 = bank.tubeEnvelope[0], env1 = bank.tubeEnvelope[1];
            for (int i = 0; i < n; ++i)
            {
                const double x0 = s.in[0][i], x1 = s.in[1][i];
                env0 += (std::abs (x0) - env0) * k;
                env1 += (std::abs (x1) - env1) * k;
                s.bias[0][i] = 0.22 * env0;
                s.bias[1][i] = 0.22 * env1;
                s.shaped[0][i + 1] = x0 + s.bias[0][i];
                s.shaped[1][i + 1] = x1 + s.bias[1][i];
            }
            bank.tubeEnvelope[0] = env0;
            if (stereo)
                bank.tubeEnvelope[1] = env1;
            for (int c = 0; c < chans; ++c)
            {
                sm::AntialiasedTanhRow (s.shaped[c], s.logCosh[c], s.expo[c], out[c], n);
                sm::TanhRow (s.bias[c], s.bias[c], n);
            }
            LocalBiquad dc0 (bank.tubeDcBlock, 0), dc1 (bank.tubeDcBlock, 1);
            for (int i = 0; i < n; ++i)
            {
                out[0][i] = dc0.process (out[0][i] - s.bias[0][i]);
                out[1][i] = dc1.process (out[1][i] - s.bias[1][i]);
            }
            dc0.store (bank.tubeDcBlock, 0);
            if (stereo)
                dc1.store (bank.tubeDcBlock, 1);
        }
        else
        {
            LocalBiquad pre0 (bank.tapePreShelf, 0), pre1 (bank.tapePreShelf, 1);
            for (int i = 0; i < n; ++i)
            {
                s.shaped[0][i + 1] = pre0.process (s.in[0][i]);
                s.shaped[1][i + 1] = pre1.process (s.in[1][i]);
            }
            pre0.store (bank.tapePreShelf, 0);
            if (stereo)
                pre1.store (bank.tapePreShelf, 1);
            for (int c = 0; c < chans; ++c)
                sm::AntialiasedTanhRow (s.shaped[c], s.logCosh[c], s.expo[c], out[c], n);

            const double toneCoeff = bank.toneCoeff;
            LocalBiquad post0 (bank.tapePostShelf, 0), post1 (bank.tapePostShelf, 1);
            double tone0 = bank.toneState[0], tone1 = bank.toneState[1];
            for (int i = 0; i < n; ++i)
            {
                const double u0 = post0.process (out[0][i]), u1 = post1.process (out[1][i]);
                tone0 += (u0 - tone0) * toneCoeff;
                tone1 += (u1 - tone1) * toneCoeff;
                out[0][i] = tone0;
                out[1][i] = tone1;
            }
            post0.store (bank.tapePostShelf, 0);
            bank.toneState[0] = tone0;
            if (stereo)
            {
                post1.store (bank.tapePostShelf, 1);
                bank.toneState[1] = tone1;
            }
        }
        for (int c = 0; c < chans; ++c)
        {
            bank.shaper[c].lastIn = s.shaped[c][n];
            bank.shaper[c].lastLogCosh = s.logCosh[c][n];
        }
    }
}

void runBankAnyMode (Saturator::Bank& bank, Saturator::Scratch& s, double (*out)[Saturator::kChunk], int n, int chans)
{
    switch (bank.mode)
    {
        case Saturator::tube: runBank<Saturator::tube> (bank, s, out, n, chans); break;
        case Saturator::overdrive: runBank<Saturator::overdrive> (bank, s, out, n, chans); break;
        default: runBank<Saturator::tape> (bank, s, out, n, chans); break;
    }
}

// A ramp's next n values; a ramp at rest is one value.
void fillRamp (LinearRamp& r, float* dst, int n)
{
    if (! r.isMoving())
    {
        std::fill (dst, dst + n, r.current);
        return;
    }
    for (int i = 0; i < n; ++i)
        dst[i] = r.next();
}

// One pass of at most kChunk samples.
void processChunk (Saturator& sat, float* const* channels, int chans, int from, int n)
{
    auto& s = sat.scratch;
    fillRamp (sat.preGain, s.pre, n);
    fillRamp (sat.postGain, s.post, n);
    fillRamp (sat.wet, s.wet, n);
    for (int c = 0; c < 2; ++c)
    {
        if (c < chans)
        {
            const float* x = channels[c] + from;
            for (int i = 0; i < n; ++i)
                s.in[c][i] = (double) (x[i] * s.pre[i]);
        }
        else
        {
            std::fill (s.in[c], s.in[c] + n, 0.0);
        }
    }

    // A colour fade runs both banks until it completes; count its samples first.
    int fading = 0;
    {
        float f = sat.crossfade;
        while (fading < n && f < 1.0f)
        {
            f = std::min (1.0f, f + sat.crossfadeStep);
            ++fading;
        }
    }
    Saturator::Bank& active = sat.banks[sat.activeBank];
    runBankAnyMode (active, s, s.out, n, chans);
    if (fading > 0)
        runBankAnyMode (sat.banks[sat.activeBank ^ 1], s, s.fadeOut, fading, chans);

    // Settled (no colour fade, the enable at its target): a plain loop the compiler vectorises.
    if (fading == 0 && sat.enable == sat.enableTarget)
    {
        const float enable = sat.enable;
        for (int c = 0; c < chans; ++c)
        {
            float* x = channels[c] + from;
            const double* y = s.out[c];
            for (int i = 0; i < n; ++i)
            {
                const float m = enable * s.wet[i];
                const float v = (float) y[i] * s.post[i];
                x[i] = m < 1.0f ? x[i] + (v - x[i]) * m : v;
            }
        }
        return;
    }

    for (int c = 0; c < chans; ++c)
    {
        float* x = channels[c] + from;
        float enable = sat.enable;
        float crossfade = sat.crossfade;
        for (int i = 0; i < n; ++i)
        {
            const float m = enable * s.wet[i];
            float y = (float) s.out[c][i];
            if (i < fading)
            {
                y = y * crossfade + (float) s.fadeOut[c][i] * (1.0f - crossfade);
                crossfade = std::min (1.0f, crossfade + sat.crossfadeStep);
            }
            y *= s.post[i];
            x[i] = m < 1.0f ? x[i] + (y - x[i]) * m : y;
            enable += std::clamp (sat.enableTarget - enable, -sat.crossfadeStep, sat.crossfadeStep);
        }
        if (c == chans - 1)
        {
            sat.enable = enable;
            sat.crossfade = crossfade;
        }
    }
}

void ProcessSaturator (Saturator& sat, float* const* channels, int numChannels, int numSamples)
{
    for (int from = 0; from < numSamples; from += Saturator::kChunk)
        processChunk (sat, channels, numChannels, from, std::min (Saturator::kChunk, numSamples - from));
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (ProcessSaturator);


namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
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

    highShelf (tapePreShelf, rate, 1.4125375446227544);
    highShelf (tapePostShelf, rate, 0.7079457843841379);
    tubeEnvCoeff = std::exp (-1.0 / (0.02 * rate));

    const double fc = std::min (10.0, 0.49 * rate);
    const double w = kTwoPi * fc / rate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    tubeDcBlock.setCoefficients ((1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0,
                                 -2.0 * cw / a0, (1.0 - alpha) / a0);
    clear();
}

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
    const float d = std::clamp (newDrive, 0.0f, 10.0f);
    if (! snap && std::abs (d - drive) < 0.0001f)
        return;

    drive = d;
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
    banks[0].toneCoeff = coeff;
    banks[1].toneCoeff = coeff;
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if ((! wet.isMoving() && wet.current == 0.0f) || (enable == 0.0f && enableTarget == 0.0f))
    {
        if (! cleared)
        {
            cleared = true;
            clearBanks();
            crossfade = 1.0f;
        }
        return;
    }

    cleared = false;
    // The banks hold state for two channels.
    HWY_DYNAMIC_DISPATCH (ProcessSaturator) (*this, channels, std::min (numChannels, 2), numSamples);
}
} // namespace orvel
#endif // HWY_ONCE
