#pragma once

namespace orvel
{
// PUMP: ducks the band once per note value, locked to the host position while it plays.
class SyncDucker
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setDepth (float newDepth) noexcept { depth = newDepth; }
    void setBeatsPerCycle (double beats) noexcept;
    void setTransport (double newBpm, double newPpq, bool isPlaying) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    double sampleRate = 88200.0;
    float depth = 0.0f;
    double beatsPerCycle = 1.0;
    float gainCoeff = 0.0f;
    float gain = 1.0f;
    double freePhase = 0.0;
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = false;
};
} // namespace orvel
