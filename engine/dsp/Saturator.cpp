// Compiled once per SIMD target (Highway's foreach_target); the plain parts only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Saturator.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "BlockResponse-inl.h"
#include "Saturator.h"
#include "SimdMath-inl.h"

#include <algorithm>
#include <cmath>


HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = orvel::simd::HWY_NAMESPACE;
namespace bl = orvel::block::HWY_NAMESPACE;

// One bank over n samples of scratch.in into `out`. Channel 1 is skipped with one channel.
// DRIVE's circuit runs both channels in one plain loop, so their chains overlap.
template <int Mode>
void runBank (Saturator::Bank& bank, Saturator::Scratch& s, double (*out)[Saturator::kChunk], int n, int chans)
{
    if constexpr (Mode == Saturator::overdrive)
    {
        const bool stereo = chans > 1;
        // Copies, so the circuit state stays in registers rather than round-tripping memory
        // that the compiler must assume the sample arrays may alias.
        auto left = bank.circuits[0];
        auto right = bank.circuits[1];
        const auto& curve = bank.diodeCurve;
        if (stereo)
        {
            for (int i = 0; i < n; ++i)
            {
                out[0][i] = left.process (s.in[0][i], curve);
                out[1][i] = right.process (s.in[1][i], curve);
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                out[0][i] = left.process (s.in[0][i], curve);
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
        // The recurrences (shelves, tone, envelope, DC block) run a block at a time, both
        // channels in one loop so their chains overlap; the shaper runs across time.
        double* shapedRows[2] = { s.shaped[0] + 1, s.shaped[1] + 1 };
        double* outRows[2] = { out[0], out[1] };
        if constexpr (Mode == Saturator::tube)
        {
            // Envelope of |x| into the bias row, then the shaper's input x + 0.22 env.
            double* biasRows[2] = { s.bias[0], s.bias[1] };
            for (int c = 0; c < chans; ++c)
                for (int i = 0; i < n; ++i)
                    s.bias[c][i] = std::abs (s.in[c][i]);
            bl::OnePoleRows (bank.tubeEnvBlocks, 1.0 - bank.tubeEnvCoeff, bank.tubeEnvelope, biasRows, biasRows, chans, n);
            for (int c = 0; c < chans; ++c)
            {
                for (int i = 0; i < n; ++i)
                {
                    const double bias = s.bias[c][i] * 0.22;
                    s.bias[c][i] = bias;
                    s.shaped[c][i + 1] = s.in[c][i] + bias;
                }
                sm::AntialiasedTanhRow (s.shaped[c], s.logCosh[c], s.expo[c], out[c], n);
                sm::TanhRow (s.bias[c], s.bias[c], n);
                for (int i = 0; i < n; ++i)
                    out[c][i] -= s.bias[c][i];
            }
            bl::BiquadRows (bank.tubeDcBlocks, bank.tubeDcBlock, outRows, outRows, chans, n);
        }
        else
        {
            const double* inRows[2] = { s.in[0], s.in[1] };
            bl::BiquadRows (bank.tapePreBlocks, bank.tapePreShelf, inRows, shapedRows, chans, n);
            for (int c = 0; c < chans; ++c)
                sm::AntialiasedTanhRow (s.shaped[c], s.logCosh[c], s.expo[c], out[c], n);
            bl::CascadeRows (bank.tapePostBlocks, bank.tapePostShelf, bank.toneCoeff, bank.toneState, outRows, outRows, chans, n);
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

// One pass of at most kChunk samples.
void processChunk (Saturator& sat, float* const* channels, int chans, int from, int n)
{
    auto& s = sat.scratch;
    // A wet ramp at rest at 1 or above (with the enable) needs no blend with the dry input.
    const bool wetResting = ! sat.wet.isMoving();
    sat.preGain.fill (s.pre, n);
    sat.postGain.fill (s.post, n);
    sat.wet.fill (s.wet, n);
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

    // Settled (no colour fade, the enable at its target): plain loops the compiler vectorises,
    // the fully wet one without the blend.
    if (fading == 0 && sat.enable == sat.enableTarget)
    {
        const float enable = sat.enable;
        const bool allWet = wetResting && enable * sat.wet.current >= 1.0f;
        for (int c = 0; c < chans; ++c)
        {
            float* x = channels[c] + from;
            const double* y = s.out[c];
            if (allWet)
            {
                for (int i = 0; i < n; ++i)
                    x[i] = (float) y[i] * s.post[i];
                continue;
            }
            for (int i = 0; i < n; ++i)
            {
                const float m = enable * s.wet[i];
                const float v = (float) y[i] * s.post[i];
                const float dry = x[i];
                const float blended = dry + (v - dry) * m;
                x[i] = m < 1.0f ? blended : v;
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
    tapePreBlocks.setBiquad (tapePreShelf);
    tubeDcBlocks.setBiquad (tubeDcBlock);
    tubeEnvBlocks.setOnePole (1.0 - tubeEnvCoeff);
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
    // Both banks' circuits are alike: one fit serves them.
    banks[0].diodeCurve.fit (banks[0].circuits[0].diodePair());
    banks[1].diodeCurve = banks[0].diodeCurve;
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
    for (auto& b : banks)
    {
        b.toneCoeff = coeff;
        // The post shelf and the tone run as one filter.
        b.tapePostBlocks.setCascade (b.tapePostShelf, coeff);
    }
}

bool Saturator::skips() const noexcept
{
    return (! wet.isMoving() && wet.current == 0.0f) || (enable == 0.0f && enableTarget == 0.0f);
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (skips())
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
