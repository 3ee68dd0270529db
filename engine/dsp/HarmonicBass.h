#pragma once
#include "Biquad.h"
#include "LinearRamp.h"

namespace orvel
{
// OMPF: adds 2nd and 3rd harmonics of the lowest notes, focused at 45 or 90 Hz.
class HarmonicBass
{
public:
    // Isolates a narrow band around its centre, shapes it at unit level and puts the band's
    // envelope back, so the added harmonics follow the note's own level.
    struct Generator
    {
        Biquad preHighPass;
        Biquad preLowPass;
        Biquad postHighPass;
        Biquad postLowPass;
        float attackCoeff = 0.0f;
        float releaseCoeff = 0.0f;
        float envelope = 0.0f;
        double lastShaped = 0.0;
        double lastLogCosh = 0.0;

        void prepare (double sampleRate, double centre) noexcept;
        void clear() noexcept;
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setFocus (int index) noexcept { focus = index; }
    void setIntensity (float amount) noexcept { intensity.setTarget (amount); }
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    double sampleRate = 88200.0;
    int focus = 0;
    LinearRamp intensity { 1.0f, 1.0f, 0.0f, 32, 0 };
    bool idle = false;
    float focusBlend = 0.0f;
    float focusStep = 0.001f;
    Generator gen45;
    Generator gen90;

    // Samples per pass of the block kernel; longer calls run in several passes.
    static constexpr int kChunk = 32;

    // Per-pass scratch. The shaper rows keep one slot in front for the previous pass's last value;
    // the rows the two generators run through side by side are interleaved (index 2 * i + g).
    struct Scratch
    {
        alignas (64) double shaped[2][kChunk + 8];
        alignas (64) double logCosh[2][kChunk + 8];
        alignas (64) double expo[2][kChunk + 8];
        alignas (64) double limited[2][kChunk];
        alignas (64) double gated[2 * kChunk];
        alignas (64) float band[2 * kChunk];
        alignas (64) float envelope[2 * kChunk];
        alignas (64) float harmonics[2 * kChunk];
        alignas (64) float blend[kChunk];
        alignas (64) float amount[kChunk];
        alignas (64) float mono[kChunk];
    };
    Scratch scratch;

    void clearGenerators() noexcept;
    float focusTarget() const noexcept { return focus > 0 ? 1.0f : 0.0f; }
};
} // namespace orvel
