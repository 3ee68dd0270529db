/*
 * Compresses audio in place, one sample frame at a time: input drive, high-passed peak detection,
 * a target reduction in dB, two smoothers blended into one reduction, then a single gain for all
 * channels. The three gain ramps, the two smoothed reductions and the side-chain filter carry over
 * from block to block. Call prepare first, since the smoothing coefficients are zero until it runs
 * and the filter depends on its rate.
 */
#include "FetComp.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace orvel
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

void initRamp (LinearRamp& r) noexcept
{
    r.current = r.target = 1.0f;
    r.step = 0.0f;
    r.remaining = 0;
    r.length = 32;
}
} // namespace

FetComp::FetComp() noexcept
{
    initRamp (inGain);
    initRamp (outGain);
    initRamp (compensation);
}

float FetComp::driveGain (float knob) noexcept
{
    // With the clamp, 5 gives a gain of 1, 7 gives +6 dB or about 2.0, and 0 gives -15 dB or about
    // 0.18. The result is never zero.
    const float v = knob > 0.0f ? std::min (knob, 10.0f) : 0.0f; // NaN reads as 0
    return std::pow (10.0f, (v - 5.0f) * 3.0f / 20.0f);
}

void FetComp::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 88200.0;
    // One-pole coefficients: after the time constant, about 37% of the distance to the target is
    // left. Attacks are 0.6 ms, which is about 53 samples at 88200 Hz; the releases are 180 ms for
    // the first stage and 60 ms for the second.
    attack1Coeff = (float) std::exp (-1.0 / (0.0006 * sampleRate));
    release1Coeff = (float) std::exp (-1.0 / (0.18 * sampleRate));
    attack2Coeff = (float) std::exp (-1.0 / (0.0006 * sampleRate));
    release2Coeff = (float) std::exp (-1.0 / (0.06 * sampleRate));
    computeSidechain();
    inGain.length = outGain.length = compensation.length = 64;
    gr1Db = gr2Db = lastGrDb = 0.0f;
    sidechainFilter.clear();
    inGain.snap();
    outGain.snap();
    compensation.snap();
}

void FetComp::setInput (float crushIn) noexcept
{
    const float g = driveGain (crushIn);
    inGain.setTarget (g);
    // The reciprocal is finite because driveGain cannot return 0. Once settled, drive decides how
    // far the signal goes into the threshold without changing the level of what stays below it.
    compensation.setTarget (1.0f / g);
}

void FetComp::setOutput (float crushOut) noexcept
{
    outGain.setTarget (driveGain (crushOut));
}

void FetComp::setSidechainHz (double hz) noexcept
{
    if (std::abs (hz - sidechainHz) < 0.5)
        return;
    sidechainHz = hz;
    computeSidechain();
}

void FetComp::reset() noexcept
{
    gr1Db = gr2Db = lastGrDb = 0.0f;
    sidechainFilter.clear();
    inGain.snap();
    outGain.snap();
    compensation.snap();
}

// Second-order Butterworth high-pass. The cutoff is held between 1 Hz and just under Nyquist, and
// only coefficients change, so the detector keeps its history when the cutoff moves.
void FetComp::computeSidechain() noexcept
{
    const double f = sidechainHz < 1.0 ? 1.0 : std::min (sidechainHz, 0.49 * sampleRate);
    const double w = 2.0 * kPi * f / sampleRate;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cw) * 0.5 / a0;
    sidechainFilter.setCoefficients (b0, -(1.0 + cw) / a0, b0, -2.0 * cw / a0, (1.0 - alpha) / a0);
}

void FetComp::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // An empty block reports no reduction and leaves ramps, smoothers and filter state alone.
    if (numSamples <= 0)
    {
        lastGrDb = 0.0f;
        return;
    }

    // Peaks at or below this (-9.5 dBFS, less a margin far above the log's error) sit
    // below the knee, where the target is exactly 0 and no log is needed.
    constexpr float kKneeFloor = 0.33490f;

    // The side-chain filter holds two channels; further channels are driven and
    // gained alike but do not feed the detector.
    const int detected = std::min (numChannels, 2);
    float deepest = 0.0f;

    // State in locals: the channel writes could otherwise alias it and force reloads.
    LinearRamp inRamp = inGain, outRamp = outGain, compRamp = compensation;
    float gr1 = gr1Db, gr2 = gr2Db;

    const __m128d b0 = _mm_set1_pd (sidechainFilter.b0), b1 = _mm_set1_pd (sidechainFilter.b1),
                  b2 = _mm_set1_pd (sidechainFilter.b2), a1 = _mm_set1_pd (sidechainFilter.a1),
                  a2 = _mm_set1_pd (sidechainFilter.a2);
    __m128d z1 = _mm_loadu_pd (sidechainFilter.z1), z2 = _mm_loadu_pd (sidechainFilter.z2);

    for (int i = 0; i < numSamples; ++i)
    {
        // Each ramp advances once per frame, not per channel, so all channels share the same gain
        // at the same instant.
        const float in = inRamp.next();
        const float out = outRamp.next();
        const float comp = compRamp.next();

        float pk = 0.0f;
        if (detected == 2)
        {
            // Both channels' filters step side by side, lane for lane the same arithmetic.
            const float x0 = channels[0][i] * in, x1 = channels[1][i] * in;
            channels[0][i] = x0;
            channels[1][i] = x1;
            for (int c = 2; c < numChannels; ++c)
                channels[c][i] *= in;
            const __m128d x = _mm_set_pd ((double) x1, (double) x0);
            const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
            z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
            z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
            const __m128 yf = _mm_cvtpd_ps (y);
            // One peak is taken over both channels, so they get equal reduction and the stereo
            // image does not shift.
            pk = std::max (pk, std::abs (_mm_cvtss_f32 (yf)));
            pk = std::max (pk, std::abs (_mm_cvtss_f32 (_mm_shuffle_ps (yf, yf, _MM_SHUFFLE (1, 1, 1, 1)))));
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const float x = channels[c][i] * in;
                channels[c][i] = x;
                if (c < detected)
                    pk = std::max (pk, std::abs ((float) sidechainFilter.process ((double) x, c)));
            }
        }

        float target = 0.0f;
        if (pk > kKneeFloor)
        {
            // Distance above the -8 dB threshold. A 4:1 ratio removes three quarters of it: a 0 dB
            // peak is 8 over, so its target is 6 dB. Within 1.5 dB either side a quadratic knee
            // applies, and it meets the straight line at 1.5, where both give 1.125.
            const float over = fastmath::amplitudeToDb (pk) + 8.0f;
            if (over > 1.5f)
                target = 0.75f * over;
            else if (over > -1.5f)
                target = 0.75f * (over + 1.5f) * (over + 1.5f) / 6.0f;
        }

        // Each smoother compares the target with its own value, so one may be attacking while the
        // other releases.
        const float c1 = target > gr1 ? attack1Coeff : release1Coeff;
        const float c2 = target > gr2 ? attack2Coeff : release2Coeff;
        gr1 = c1 * gr1 + (1.0f - c1) * target;
        gr2 = c2 * gr2 + (1.0f - c2) * target;

        // At 6 dB in the first stage the two count equally; from 12 dB up only the second, with
        // its shorter release, is used.
        const float w = std::clamp (gr1 / 12.0f, 0.0f, 1.0f);
        const float gr = (1.0f - w) * gr1 + w * gr2;

        // No reduction is a gain of exactly 1: skip the conversion.
        const float g = gr == 0.0f ? out * comp : out * comp * fastmath::dbToGain (-gr);
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;

        deepest = std::min (deepest, -gr);
    }

    // Ramps, smoothers and filter state were worked on as copies; without this write-back the next
    // block would start again from old values and click.
    inGain = inRamp;
    outGain = outRamp;
    compensation = compRamp;
    gr1Db = gr1;
    gr2Db = gr2;
    // The other branch updates the filter member directly, so storing the local copies there would
    // undo its work.
    if (detected == 2)
    {
        _mm_storeu_pd (sidechainFilter.z1, z1);
        _mm_storeu_pd (sidechainFilter.z2, z2);
    }
    lastGrDb = deepest;
}
} // namespace orvel
