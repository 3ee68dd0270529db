#pragma once

#include "Biquad.h"
#include "LinearRamp.h"

namespace orvel
{
// FET-style 4:1 compressor: input drive into a fixed threshold, the drive taken back after,
// then an output gain. Instantaneous stereo-linked peak detector behind a high-pass; two
// release stages blend so that deep reduction recovers faster.
class FetComp
{
public:
    FetComp() noexcept;

    // Chain rate. Clears the reduction and side-chain state and snaps the three gains.
    void prepare (double sampleRate) noexcept;

    // Knob values 0..10 (5 = unity, +-15 dB at the ends); each glides over 64 samples.
    void setInput (float crushIn) noexcept;
    void setOutput (float crushOut) noexcept;

    // Detector high-pass cutoff; moves under 0.5 Hz are ignored.
    void setSidechainHz (double hz) noexcept;

    // Clears reduction and side-chain state and snaps the gains: call setInput and
    // setOutput with the raw values first.
    void reset() noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Knob value to linear gain: (clamp(v, 0, 10) - 5) * 3 dB.
    static float driveGain (float knob) noexcept;

    double sampleRate = 88200.0;
    LinearRamp inGain;
    LinearRamp outGain;
    LinearRamp compensation;
    double sidechainHz = 200.0;
    Biquad sidechainFilter;
    float attack1Coeff = 0.0f, release1Coeff = 0.0f;
    float gr1Db = 0.0f;
    float attack2Coeff = 0.0f, release2Coeff = 0.0f;
    float gr2Db = 0.0f;
    float lastGrDb = 0.0f; // deepest reduction of the last process call, 0 or below

private:
    void computeSidechain() noexcept;
};
} // namespace orvel
