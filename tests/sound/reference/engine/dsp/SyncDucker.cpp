#include "SyncDucker.h"

#include <algorithm>
#include <cmath>

namespace orvel
{
void SyncDucker::prepare (double rate) noexcept
{
    sampleRate = rate;
    gainCoeff = (float) std::exp (-1.0 / (0.002 * rate));
    gain = 1.0f;
    freePhase = 0.0;
}

void SyncDucker::reset() noexcept
{
    gain = 1.0f;
    freePhase = 0.0;
}

void SyncDucker::setBeatsPerCycle (double beats) noexcept
{
    // A cycle of zero length would divide by zero; keep the last usable value instead.
    if (std::isfinite (beats) && beats > 0.0)
        beatsPerCycle = beats;
}

void SyncDucker::setTransport (double newBpm, double newPpq, bool isPlaying) noexcept
{
    bpm = newBpm;
    // A non-finite position would poison the phase, and through it the gain, for good.
    ppq = std::isfinite (newPpq) ? newPpq : 0.0;
    playing = isPlaying;
}

void SyncDucker::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const double tempo = std::clamp (bpm > 1.0 ? bpm : 120.0, 20.0, 400.0);
    const double beatsPerSample = tempo / (sampleRate * 60.0);

    if (depth <= 0.0001f)
    {
        // A gain resting at exactly 1 stays there: the band passes as it is.
        const bool resting = gain == 1.0f && gainCoeff * gain + (1.0f - gainCoeff) == 1.0f;
        for (int i = 0; i < numSamples && ! resting; ++i)
        {
            gain = gainCoeff * gain + (1.0f - gainCoeff);
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= gain;
        }
        // The free phase pauses, but the host position still moves on within the block.
        if (numSamples > 0)
            ppq += numSamples * beatsPerSample;
        return;
    }

    // The part of the cycle that 12 ms takes, kept between 5 % and 35 %.
    const double attack = std::clamp (0.012 / (60.0 * beatsPerCycle / tempo), 0.05, 0.35);
    const double freeIncrement = beatsPerSample / beatsPerCycle;
    const float oneMinusCoeff = 1.0f - gainCoeff;

    double phase = freePhase;
    for (int i = 0; i < numSamples; ++i)
    {
        if (playing)
        {
            const double cycles = (i * beatsPerSample + ppq) / beatsPerCycle;
            phase = cycles - std::floor (cycles);
        }
        else
        {
            phase += freeIncrement;
            if (phase >= 1.0)
                phase -= std::floor (phase);
        }

        double env;
        if (phase < attack)
        {
            const double u = phase / attack;
            env = u * u * (3.0 - 2.0 * u);
        }
        else
        {
            const double u = (phase - attack) / (1.0 - attack);
            env = 1.0 - u * u * (3.0 - 2.0 * u);
        }

        gain = gainCoeff * gain + oneMinusCoeff * (1.0f - (float) env * depth);
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    }

    if (numSamples > 0)
    {
        freePhase = phase;
        ppq += numSamples * beatsPerSample;
    }
}
} // namespace orvel
