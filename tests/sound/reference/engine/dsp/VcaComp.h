#pragma once

#include "LinearRamp.h"

namespace orvel
{
// One-knob VCA compressor: amount 0..10 sets ratio, threshold and automatic makeup together.
// Stereo-linked RMS detector (15 ms), dB-domain ballistics (attack 12 ms, release 160 ms).
class VcaComp
{
public:
    VcaComp() noexcept;

    // Chain rate. Clears the detector and reduction and re-applies the stored amount snapped.
    void prepare (double sampleRate) noexcept;

    // Amount 0..10 (clamped). Without snap, moves under 0.0001 are ignored and the makeup
    // glides over 64 samples; with snap it jumps.
    void setAmount (float amount, bool snap) noexcept;

    // Clears detector and reduction, snaps the makeup. Follow with setAmount (raw, true).
    void reset() noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Static gain computer: reduction in dB (0 or above) for a level in dBFS.
    float gainReduction (float levelDb) const noexcept;

    double sampleRate = 88200.0;
    float amount = 0.0f;
    float ratio = 1.0f;
    float thresholdDb = -3.0f;
    float kneeDb = 6.0f;
    LinearRamp makeup;
    float detectorCoeff = 0.0f;
    float detectorState = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float grDb = 0.0f;
    float lastGrDb = 0.0f; // deepest reduction of the last process call, 0 or below
};
} // namespace orvel
