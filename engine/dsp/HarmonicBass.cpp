// The block kernel is compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "HarmonicBass.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "HarmonicBass.h"
#include "SimdMath-inl.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

#ifndef ORVEL_HARMONIC_BASS_SHARED
#define ORVEL_HARMONIC_BASS_SHARED // this file is read once per SIMD target; these once only
namespace orvel
{
namespace
{
// Just outside the gate's ramp (-50 and -54 dBFS), where the log can only clamp to 1 or 0.
constexpr float kGateOpen = 0.0031623f;
constexpr float kGateShut = 0.0019952f;

// Silent at or below -54 dBFS, fully open from -50 dBFS.
inline double gateFor (float envelope) noexcept
{
    double gate = envelope >= kGateOpen ? 1.0 : 0.0;
    if (envelope > kGateShut && envelope < kGateOpen)
    {
        const double levelDb = 20.0 * std::log10 (std::max ((double) envelope, 1e-9));
        gate = std::clamp ((levelDb + 54.0) * 0.25, 0.0, 1.0);
    }
    return gate;
}

} // namespace
} // namespace orvel
#endif

HWY_BEFORE_NAMESPACE();
namespace orvel::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = orvel::simd::HWY_NAMESPACE;

// The recurrences run with the two generators side by side (lane g is generator g, the rows are
// interleaved), with Biquad's own arithmetic: one two-lane vector where the target has one, two
// plain chains on Highway's one-lane scalar target.
#if HWY_TARGET == HWY_SCALAR
// Band isolation and envelope: band and envelope rows from the mono row.
void isolateBands (HarmonicBass& hb, int n)
{
    auto& s = hb.scratch;
    HarmonicBass::Generator* gens[2] = { &hb.gen45, &hb.gen90 };
    Biquad::Channel hp0 (gens[0]->preHighPass, 0), lp0 (gens[0]->preLowPass, 0);
    Biquad::Channel hp1 (gens[1]->preHighPass, 0), lp1 (gens[1]->preLowPass, 0);
    float env[2] = { gens[0]->envelope, gens[1]->envelope };
    auto follow = [&] (int g, float band)
    {
        const float mag = std::abs (band);
        const float c = mag > env[g] ? gens[g]->attackCoeff : gens[g]->releaseCoeff;
        env[g] = c * env[g] + (1.0f - c) * mag;
    };
    for (int i = 0; i < n; ++i)
    {
        const double x = (double) s.mono[i];
        const float band0 = (float) lp0.process (hp0.process (x));
        const float band1 = (float) lp1.process (hp1.process (x));
        follow (0, band0);
        follow (1, band1);
        s.band[2 * i] = band0;
        s.band[2 * i + 1] = band1;
        s.envelope[2 * i] = env[0];
        s.envelope[2 * i + 1] = env[1];
    }
    gens[0]->envelope = env[0];
    gens[1]->envelope = env[1];
    hp0.store (gens[0]->preHighPass, 0), lp0.store (gens[0]->preLowPass, 0);
    hp1.store (gens[1]->preHighPass, 0), lp1.store (gens[1]->preLowPass, 0);
}

// The output band-pass: harmonic rows from the gated rows.
void filterHarmonics (HarmonicBass& hb, int n)
{
    auto& s = hb.scratch;
    Biquad::Channel php0 (hb.gen45.postHighPass, 0), plp0 (hb.gen45.postLowPass, 0);
    Biquad::Channel php1 (hb.gen90.postHighPass, 0), plp1 (hb.gen90.postLowPass, 0);
    for (int i = 0; i < n; ++i)
    {
        s.harmonics[2 * i] = (float) plp0.process (php0.process (s.gated[2 * i]));
        s.harmonics[2 * i + 1] = (float) plp1.process (php1.process (s.gated[2 * i + 1]));
    }
    php0.store (hb.gen45.postHighPass, 0), plp0.store (hb.gen45.postLowPass, 0);
    php1.store (hb.gen90.postHighPass, 0), plp1.store (hb.gen90.postLowPass, 0);
}
#else
using D2 = hn::FixedTag<double, 2>;
using F2 = hn::Rebind<float, D2>;

template <class D, typename T>
HWY_INLINE hn::Vec<D> lanes (D d, T lane0, T lane1)
{
    const T v[2] = { lane0, lane1 };
    return hn::LoadU (d, v);
}

// Generator 0's filter in lane 0, generator 1's in lane 1, each on its state for channel 0.
struct GeneratorPairBiquad
{
    hn::Vec<D2> b0, b1, b2, a1, a2, z1, z2;
    GeneratorPairBiquad (const Biquad& f0, const Biquad& f1)
        : b0 (lanes (D2(), f0.b0, f1.b0)), b1 (lanes (D2(), f0.b1, f1.b1)), b2 (lanes (D2(), f0.b2, f1.b2)),
          a1 (lanes (D2(), f0.a1, f1.a1)), a2 (lanes (D2(), f0.a2, f1.a2)),
          z1 (lanes (D2(), f0.z1[0], f1.z1[0])), z2 (lanes (D2(), f0.z2[0], f1.z2[0]))
    {
    }
    HWY_INLINE hn::Vec<D2> process (hn::Vec<D2> x)
    {
        const auto y = hn::Add (hn::Mul (b0, x), z1);
        z1 = hn::Add (hn::Sub (hn::Mul (b1, x), hn::Mul (a1, y)), z2);
        z2 = hn::Sub (hn::Mul (b2, x), hn::Mul (a2, y));
        return y;
    }
    void store (Biquad& f0, Biquad& f1) const
    {
        f0.z1[0] = hn::GetLane (z1), f1.z1[0] = hn::ExtractLane (z1, 1);
        f0.z2[0] = hn::GetLane (z2), f1.z2[0] = hn::ExtractLane (z2, 1);
    }
};

void isolateBands (HarmonicBass& hb, int n)
{
    auto& s = hb.scratch;
    auto& g0 = hb.gen45;
    auto& g1 = hb.gen90;
    const D2 d2;
    const F2 f2;
    GeneratorPairBiquad hp (g0.preHighPass, g1.preHighPass), lp (g0.preLowPass, g1.preLowPass);
    const auto one = hn::Set (f2, 1.0f);
    const auto attack = lanes (f2, g0.attackCoeff, g1.attackCoeff);
    const auto release = lanes (f2, g0.releaseCoeff, g1.releaseCoeff);
    const auto attackRest = hn::Sub (one, attack), releaseRest = hn::Sub (one, release);
    auto env = lanes (f2, g0.envelope, g1.envelope);
    for (int i = 0; i < n; ++i)
    {
        const auto band = hn::DemoteTo (f2, lp.process (hp.process (hn::Set (d2, (double) s.mono[i]))));
        const auto mag = hn::Abs (band);
        // Both followers' steps, then the choice: the choice stays off the envelope's chain.
        const auto up = hn::Add (hn::Mul (attack, env), hn::Mul (attackRest, mag));
        const auto down = hn::Add (hn::Mul (release, env), hn::Mul (releaseRest, mag));
        env = hn::IfThenElse (hn::Gt (mag, env), up, down);
        hn::StoreU (band, f2, s.band + 2 * i);
        hn::StoreU (env, f2, s.envelope + 2 * i);
    }
    g0.envelope = hn::GetLane (env), g1.envelope = hn::ExtractLane (env, 1);
    hp.store (g0.preHighPass, g1.preHighPass), lp.store (g0.preLowPass, g1.preLowPass);
}

void filterHarmonics (HarmonicBass& hb, int n)
{
    auto& s = hb.scratch;
    const D2 d2;
    const F2 f2;
    GeneratorPairBiquad hp (hb.gen45.postHighPass, hb.gen90.postHighPass);
    GeneratorPairBiquad lp (hb.gen45.postLowPass, hb.gen90.postLowPass);
    for (int i = 0; i < n; ++i)
        hn::StoreU (hn::DemoteTo (f2, lp.process (hp.process (hn::LoadU (d2, s.gated + 2 * i)))), f2, s.harmonics + 2 * i);
    hp.store (hb.gen45.postHighPass, hb.gen90.postHighPass), lp.store (hb.gen45.postLowPass, hb.gen90.postLowPass);
}
#endif

// Runs body (tag, i) over [0, n) in full vectors of the tag's lane count, the rest one lane at a time.
template <class D, class Body>
HWY_INLINE void acrossTime (D d, int n, Body&& body)
{
    const int N = (int) hn::Lanes (d);
    int i = 0;
    for (; i + N <= n; i += N)
        body (d, i);
    for (; i < n; ++i)
        body (hn::CappedTag<hn::TFromD<D>, 1>(), i);
}

// The Chebyshev shaping at unit level: the band over its envelope, clamped, into 0.8 T2 + 0.5 T3.
template <class DF, class V>
HWY_INLINE V shape (DF df, V band, V env)
{
    const auto one = hn::Set (df, 1.0f);
    const auto l = hn::Min (hn::Max (hn::Div (band, hn::Max (env, hn::Set (df, 0.000001f))), hn::Neg (one)), one);
    const auto t2 = hn::Sub (hn::Mul (hn::Mul (hn::Set (df, 2.0f), l), l), one);
    const auto t3 = hn::Sub (hn::Mul (hn::Mul (hn::Mul (hn::Set (df, 4.0f), l), l), l), hn::Mul (hn::Set (df, 3.0f), l));
    return hn::Add (hn::Mul (hn::Set (df, 0.8f), t2), hn::Mul (hn::Set (df, 0.5f), t3));
}

// One pass of both generators over n samples: the recurrences (band isolation and envelope, the
// output band-pass, the focus and intensity ramps) in short serial loops, and everything between
// them across time in full-width vectors: the shaper, the limiter's ln cosh and quotient, the
// gate and the mix into the channels.
void processChunk (HarmonicBass& hb, float* const* channels, int numChannels, int from, int n)
{
    auto& s = hb.scratch;
    HarmonicBass::Generator* gens[2] = { &hb.gen45, &hb.gen90 };

    const float monoScale = numChannels > 1 ? 0.5f : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        float m = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            m += channels[c][from + i];
        s.mono[i] = m * monoScale;
    }

    isolateBands (hb, n);

    const hn::ScalableTag<double> d;
    for (int g = 0; g < 2; ++g)
    {
        s.shaped[g][0] = gens[g]->lastShaped;
        s.logCosh[g][0] = gens[g]->lastLogCosh;
    }
    acrossTime (d, n, [&] (auto dd, int i)
    {
        const hn::Rebind<float, decltype (dd)> df;
        hn::Vec<decltype (df)> band0, band1, env0, env1;
        hn::LoadInterleaved2 (df, s.band + 2 * i, band0, band1);
        hn::LoadInterleaved2 (df, s.envelope + 2 * i, env0, env1);
        hn::StoreU (hn::PromoteTo (dd, shape (df, band0, env0)), dd, s.shaped[0] + 1 + i);
        hn::StoreU (hn::PromoteTo (dd, shape (df, band1, env1)), dd, s.shaped[1] + 1 + i);
    });

    for (int g = 0; g < 2; ++g)
    {
        sm::AntialiasedTanhRow (s.shaped[g], s.logCosh[g], s.expo[g], s.limited[g], n);
        gens[g]->lastShaped = s.shaped[g][n];
        gens[g]->lastLogCosh = s.logCosh[g][n];
    }

    // The gate is shut or open but for envelopes on its short ramp, which are redone one by one.
    bool onRamp = false;
    acrossTime (d, n, [&] (auto dd, int i)
    {
        const hn::Rebind<float, decltype (dd)> df;
        hn::Vec<decltype (df)> env0, env1;
        hn::LoadInterleaved2 (df, s.envelope + 2 * i, env0, env1);
        const auto open = hn::Set (dd, (double) kGateOpen), shut = hn::Set (dd, (double) kGateShut);
        auto gated = [&] (hn::Vec<decltype (df)> envF, const double* limited)
        {
            const auto e = hn::PromoteTo (dd, envF);
            onRamp |= ! hn::AllFalse (dd, hn::And (hn::Gt (e, shut), hn::Lt (e, open)));
            const auto gate = hn::IfThenElseZero (hn::Ge (e, open), hn::Set (dd, 1.0));
            return hn::Mul (hn::Mul (gate, e), hn::LoadU (dd, limited));
        };
        const auto v0 = gated (env0, s.limited[0] + i);
        const auto v1 = gated (env1, s.limited[1] + i);
        hn::StoreInterleaved2 (v0, v1, dd, s.gated + 2 * i);
    });
    if (onRamp)
        for (int i = 0; i < n; ++i)
            for (int g = 0; g < 2; ++g)
            {
                const float e = s.envelope[2 * i + g];
                if (e > kGateShut && e < kGateOpen)
                    s.gated[2 * i + g] = gateFor (e) * (double) e * s.limited[g][i];
            }

    filterHarmonics (hb, n);

    const float target = hb.focusTarget();
    float blend = hb.focusBlend;
    if (blend == target)
        std::fill (s.blend, s.blend + n, blend);
    else
        for (int i = 0; i < n; ++i)
        {
            blend += std::clamp (target - blend, -hb.focusStep, hb.focusStep);
            s.blend[i] = blend;
        }
    hb.focusBlend = blend;
    {
        int i = 0;
        for (; i < n && hb.intensity.isMoving(); ++i)
            s.amount[i] = hb.intensity.next();
        std::fill (s.amount + i, s.amount + n, hb.intensity.current);
    }

    acrossTime (hn::ScalableTag<float>(), n, [&] (auto df, int i)
    {
        hn::Vec<decltype (df)> y45, y90;
        hn::LoadInterleaved2 (df, s.harmonics + 2 * i, y45, y90);
        const auto blendV = hn::LoadU (df, s.blend + i);
        const auto mixed = hn::Add (hn::Mul (y45, hn::Sub (hn::Set (df, 1.0f), blendV)), hn::Mul (y90, blendV));
        const auto add = hn::Mul (hn::Mul (mixed, hn::LoadU (df, s.amount + i)), hn::Set (df, 1.15f));
        for (int c = 0; c < numChannels; ++c)
        {
            float* out = channels[c] + from + i;
            hn::StoreU (hn::Add (hn::LoadU (df, out), add), df, out);
        }
    });
}

void ProcessHarmonicBass (HarmonicBass& hb, float* const* channels, int numChannels, int numSamples)
{
    for (int from = 0; from < numSamples; from += HarmonicBass::kChunk)
        processChunk (hb, channels, numChannels, from, std::min (HarmonicBass::kChunk, numSamples - from));
}
} // namespace orvel::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvel
{
HWY_EXPORT (ProcessHarmonicBass);

namespace
{
constexpr double kTwoPi = 6.283185307179586476925;

void butterworth (Biquad& f, double cutoff, double sampleRate, bool highPass) noexcept
{
    const double fc = std::min (cutoff, 0.49 * sampleRate);
    const double w = kTwoPi * fc / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cw / a0;
    const double a2 = (1.0 - alpha) / a0;
    if (highPass)
        f.setCoefficients ((1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, a1, a2);
    else
        f.setCoefficients ((1.0 - cw) / 2.0 / a0, (1.0 - cw) / a0, (1.0 - cw) / 2.0 / a0, a1, a2);
}
} // namespace

void HarmonicBass::Generator::prepare (double rate, double centre) noexcept
{
    butterworth (preHighPass, 0.62 * centre, rate, true);
    butterworth (preLowPass, 1.55 * centre, rate, false);
    butterworth (postHighPass, 1.4 * centre, rate, true);
    butterworth (postLowPass, 7.0 * centre, rate, false);
    attackCoeff = (float) std::exp (-1.0 / (0.005 * rate));
    releaseCoeff = (float) std::exp (-1.0 / (0.09 * rate));
    clear();
}

void HarmonicBass::Generator::clear() noexcept
{
    preHighPass.clear();
    preLowPass.clear();
    postHighPass.clear();
    postLowPass.clear();
    envelope = 0.0f;
    lastShaped = 0.0;
    lastLogCosh = 0.0;
}

float HarmonicBass::Generator::process (float x) noexcept
{
    const float band = (float) preLowPass.process (preHighPass.process ((double) x, 0), 0);

    const float mag = std::abs (band);
    const float c = mag > envelope ? attackCoeff : releaseCoeff;
    envelope = c * envelope + (1.0f - c) * mag;

    const float l = std::clamp (band / std::max (envelope, 0.000001f), -1.0f, 1.0f);
    const float s = 0.8f * (2.0f * l * l - 1.0f) + 0.5f * (4.0f * l * l * l - 3.0f * l);

    // First-order antiderivative tanh keeps the limiter's own harmonics from folding back.
    const double sd = (double) s;
    const double ls = fastmath::logCosh (sd);
    const double diff = sd - lastShaped;
    const double t = std::abs (diff) < 0.00001 ? fastmath::tanh (0.5 * (sd + lastShaped))
                                               : (ls - lastLogCosh) / diff;
    lastShaped = sd;
    lastLogCosh = ls;

    const double v = gateFor (envelope) * (double) envelope * t;
    return (float) postLowPass.process (postHighPass.process (v, 0), 0);
}

void HarmonicBass::prepare (double rate) noexcept
{
    sampleRate = rate;
    gen45.prepare (rate, 45.0);
    gen90.prepare (rate, 90.0);
    focusStep = (float) (1.0 / (0.005 * rate));
    intensity.length = 64;
    focusBlend = focusTarget();
    intensity.snap();
}

void HarmonicBass::reset() noexcept
{
    clearGenerators();
    focusBlend = focusTarget();
    intensity.snap();
}

void HarmonicBass::clearGenerators() noexcept
{
    gen45.clear();
    gen90.clear();
}

void HarmonicBass::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! intensity.isMoving() && intensity.current == 0.0f)
    {
        if (! idle)
        {
            idle = true;
            clearGenerators();
        }
        focusBlend = focusTarget();
        return;
    }

    idle = false;
    HWY_DYNAMIC_DISPATCH (ProcessHarmonicBass) (*this, channels, numChannels, numSamples);
}
} // namespace orvel
#endif // HWY_ONCE
