// The block kernel is compiled once per SIMD target (Highway's foreach_target); the rest once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "HarmonicBass.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "HarmonicBass.h"
#include "SimdMath-inl.h"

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

// The recurrences of both generators, with their state held for a whole call: band isolation
// and envelope (isolate: mono row to band and envelope rows) and the output band-pass (filter:
// gated rows to harmonic rows). The generators run side by side, lane g generator g, on rows
// interleaved by generator, with Biquad's own arithmetic: two-lane vectors where the target has
// them, two plain chains on Highway's one-lane scalar target.
#if HWY_TARGET == HWY_SCALAR
struct Recurrences
{
    struct Chain
    {
        Biquad::Channel hp, lp, postHp, postLp;
        float attack, release, envelope;
        explicit Chain (const HarmonicBass::Generator& g)
            : hp (g.preHighPass, 0), lp (g.preLowPass, 0), postHp (g.postHighPass, 0), postLp (g.postLowPass, 0),
              attack (g.attackCoeff), release (g.releaseCoeff), envelope (g.envelope)
        {
        }
        void store (HarmonicBass::Generator& g) const
        {
            hp.store (g.preHighPass, 0), lp.store (g.preLowPass, 0);
            postHp.store (g.postHighPass, 0), postLp.store (g.postLowPass, 0);
            g.envelope = envelope;
        }
        HWY_INLINE void isolate (HarmonicBass::Scratch& s, int k, double x)
        {
            const float band = (float) lp.process (hp.process (x));
            const float mag = std::abs (band);
            const float c = mag > envelope ? attack : release;
            envelope = c * envelope + (1.0f - c) * mag;
            s.band[k] = band;
            s.envelope[k] = envelope;
        }
        HWY_INLINE void filter (HarmonicBass::Scratch& s, int k)
        {
            s.harmonics[k] = (float) postLp.process (postHp.process (s.gated[k]));
        }
    };
    Chain c0, c1;

    explicit Recurrences (const HarmonicBass& hb) : c0 (hb.gen45), c1 (hb.gen90) {}
    void store (HarmonicBass& hb) const
    {
        c0.store (hb.gen45);
        c1.store (hb.gen90);
    }
    HWY_INLINE void isolate (HarmonicBass::Scratch& s, int i)
    {
        const double x = (double) s.mono[i];
        c0.isolate (s, 2 * i, x);
        c1.isolate (s, 2 * i + 1, x);
    }
    HWY_INLINE void filter (HarmonicBass::Scratch& s, int i)
    {
        c0.filter (s, 2 * i);
        c1.filter (s, 2 * i + 1);
    }
};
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

struct Recurrences
{
    GeneratorPairBiquad hp, lp, postHp, postLp;
    hn::Vec<F2> attack, release, attackRest, releaseRest, envelope;

    explicit Recurrences (const HarmonicBass& hb)
        : hp (hb.gen45.preHighPass, hb.gen90.preHighPass), lp (hb.gen45.preLowPass, hb.gen90.preLowPass),
          postHp (hb.gen45.postHighPass, hb.gen90.postHighPass), postLp (hb.gen45.postLowPass, hb.gen90.postLowPass),
          attack (lanes (F2(), hb.gen45.attackCoeff, hb.gen90.attackCoeff)),
          release (lanes (F2(), hb.gen45.releaseCoeff, hb.gen90.releaseCoeff)),
          attackRest (hn::Sub (hn::Set (F2(), 1.0f), attack)), releaseRest (hn::Sub (hn::Set (F2(), 1.0f), release)),
          envelope (lanes (F2(), hb.gen45.envelope, hb.gen90.envelope))
    {
    }
    void store (HarmonicBass& hb) const
    {
        hp.store (hb.gen45.preHighPass, hb.gen90.preHighPass), lp.store (hb.gen45.preLowPass, hb.gen90.preLowPass);
        postHp.store (hb.gen45.postHighPass, hb.gen90.postHighPass);
        postLp.store (hb.gen45.postLowPass, hb.gen90.postLowPass);
        hb.gen45.envelope = hn::GetLane (envelope), hb.gen90.envelope = hn::ExtractLane (envelope, 1);
    }
    HWY_INLINE void isolate (HarmonicBass::Scratch& s, int i)
    {
        const auto band = hn::DemoteTo (F2(), lp.process (hp.process (hn::Set (D2(), (double) s.mono[i]))));
        const auto mag = hn::Abs (band);
        // Both followers' steps, then the choice: the comparison stays off the envelope's chain.
        const auto up = hn::Add (hn::Mul (attack, envelope), hn::Mul (attackRest, mag));
        const auto down = hn::Add (hn::Mul (release, envelope), hn::Mul (releaseRest, mag));
        envelope = hn::IfThenElse (hn::Gt (mag, envelope), up, down);
        hn::StoreU (band, F2(), s.band + 2 * i);
        hn::StoreU (envelope, F2(), s.envelope + 2 * i);
    }
    HWY_INLINE void filter (HarmonicBass::Scratch& s, int i)
    {
        const auto y = postLp.process (postHp.process (hn::LoadU (D2(), s.gated + 2 * i)));
        hn::StoreU (hn::DemoteTo (F2(), y), F2(), s.harmonics + 2 * i);
    }
};
#endif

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

// The mono sum of the channels' samples [from, from + n) into the mono row.
void mixDown (HarmonicBass& hb, float* const* channels, int numChannels, int from, int n)
{
    float* mono = hb.scratch.mono;
    const float monoScale = numChannels > 1 ? 0.5f : 1.0f;
    sm::AcrossTime (hn::ScalableTag<float>(), n, [&] (auto df, int i) HWY_ATTR
    {
        auto m = hn::Zero (df);
        for (int c = 0; c < numChannels; ++c)
            m = hn::Add (m, hn::LoadU (df, channels[c] + from + i));
        hn::StoreU (hn::Mul (m, hn::Set (df, monoScale)), df, mono + i);
    });
}

// From the band and envelope rows to the gated rows: the shaper, the limiter and the gate, all
// across time.
void shapeAndGate (HarmonicBass& hb, int n)
{
    auto& s = hb.scratch;
    HarmonicBass::Generator* gens[2] = { &hb.gen45, &hb.gen90 };
    const hn::ScalableTag<double> d;
    for (int g = 0; g < 2; ++g)
    {
        s.shaped[g][0] = gens[g]->lastShaped;
        s.logCosh[g][0] = gens[g]->lastLogCosh;
    }
    sm::AcrossTime (d, n, [&] (auto dd, int i) HWY_ATTR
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
    sm::AcrossTime (d, n, [&] (auto dd, int i) HWY_ATTR
    {
        const hn::Rebind<float, decltype (dd)> df;
        hn::Vec<decltype (df)> env0, env1;
        hn::LoadInterleaved2 (df, s.envelope + 2 * i, env0, env1);
        const auto open = hn::Set (dd, (double) kGateOpen), shut = hn::Set (dd, (double) kGateShut);
        auto gated = [&] (hn::Vec<decltype (df)> envF, const double* limited) HWY_ATTR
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
}

// The harmonic rows, cross-faded by focus and scaled by intensity, added to the channels'
// samples [from, from + n).
void mixIn (HarmonicBass& hb, float* const* channels, int numChannels, int from, int n)
{
    auto& s = hb.scratch;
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
    hb.intensity.fill (s.amount, n);

    sm::AcrossTime (hn::ScalableTag<float>(), n, [&] (auto df, int i) HWY_ATTR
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

// Passes of up to kChunk samples. Each pass's output band-pass runs in one loop with the next
// pass's band isolation: both are chains bound by their latency, and side by side they overlap.
// Everything between them runs across time in full-width vectors.
void ProcessHarmonicBass (HarmonicBass& hb, float* const* channels, int numChannels, int numSamples)
{
    auto& s = hb.scratch;
    Recurrences chains (hb);
    int from = 0;
    int n = std::min (HarmonicBass::kChunk, numSamples);
    mixDown (hb, channels, numChannels, 0, n);
    for (int i = 0; i < n; ++i)
        chains.isolate (s, i);
    shapeAndGate (hb, n);
    while (n > 0)
    {
        const int next = from + n;
        const int nextN = std::min (HarmonicBass::kChunk, numSamples - next);
        int i = 0;
        if (nextN > 0)
        {
            mixDown (hb, channels, numChannels, next, nextN);
            for (; i < nextN; ++i)
            {
                chains.filter (s, i);
                chains.isolate (s, i);
            }
        }
        for (; i < n; ++i)
            chains.filter (s, i);
        mixIn (hb, channels, numChannels, from, n);
        if (nextN > 0)
            shapeAndGate (hb, nextN);
        from = next;
        n = nextN;
    }
    chains.store (hb);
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
