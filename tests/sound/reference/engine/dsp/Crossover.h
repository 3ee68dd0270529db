#pragma once

#include "Biquad.h"

namespace orvel
{
// 4th-order Linkwitz-Riley split at the chain rate: BODY below, NECK above.
// Each band is two identical Butterworth biquads, so the bands stay in phase and sum flat.
class Crossover
{
public:
    Crossover() noexcept;

    // Chain rate and channel count (1 or 2); keeps the frequency, clears the state.
    void prepare (double chainRate, int channels) noexcept;

    // Clamped to 20..400 Hz; moves under 0.01 Hz are ignored. State is kept.
    void setFrequency (double hz) noexcept;

    void reset() noexcept;

    // Splits `input` into `low` (BODY) and `high` (NECK); any of them may alias.
    void process (const float* const* input, float* const* low, float* const* high,
                  int numChannels, int numSamples) noexcept;

    double getFrequency() const noexcept { return freq; }

    double sampleRate = 96000.0;
    double freq = 100.0;
    int numChannels = 2;
    Biquad low1, low2, high1, high2;

private:
    void computeCoefficients() noexcept;
};
} // namespace orvel
