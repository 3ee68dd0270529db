#pragma once
#include "Biquad.h"
#include "BlockResponse.h"
#include "LinearRamp.h"
#include "Wdf.h"

namespace orvel
{
// GRIT: TAPE, TUBE or DRIVE saturation at sixteen times the host rate, level-compensated.
class Saturator
{
public:
    enum Mode { tape = 0, tube = 1, overdrive = 2 };

    // One colour with its own state for two channels; two banks let a colour change crossfade.
    struct Bank
    {
        struct Shaper
        {
            double lastIn = 0.0;
            double lastLogCosh = 0.0;
        };

        int mode = tape;
        wdf::DiodeClipper circuits[2];
        wdf::DiodeCurve diodeCurve; // both circuits' diodes, fitted by Saturator::prepare
        double tubeEnvelope[2] = { 0.0, 0.0 };
        double tubeEnvCoeff = 0.0;
        double toneCoeff = 1.0;
        double toneState[2] = { 0.0, 0.0 };
        Shaper shaper[2];
        Biquad tapePreShelf;
        Biquad tapePostShelf;
        Biquad tubeDcBlock;
        // The same filters and the envelope as block responses; tapePostBlocks is the post shelf
        // into the tone, set with the tone by Saturator::setDrive.
        BlockResponse tapePreBlocks, tapePostBlocks, tubeDcBlocks, tubeEnvBlocks;

        void prepare (double sampleRate) noexcept;
        void clear() noexcept;
    };

    // Samples per pass of the vectorised kernels; longer calls run in several passes.
    static constexpr int kChunk = 512;

    // Per-pass scratch, owned so the audio thread never allocates. Rows are per channel; the
    // shaper rows keep one slot in front for the previous pass's last input.
    struct Scratch
    {
        alignas (64) double in[2][kChunk];
        alignas (64) double shaped[2][kChunk + 8];
        alignas (64) double logCosh[2][kChunk + 8];
        alignas (64) double expo[2][kChunk + 8];
        alignas (64) double bias[2][kChunk];
        alignas (64) double out[2][kChunk];
        alignas (64) double fadeOut[2][kChunk];
        float pre[kChunk], post[kChunk], wet[kChunk];
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setMode (int newMode) noexcept;
    void setEnabled (float target, bool snap) noexcept;
    void setDrive (float newDrive, bool snap) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
    /** True when the next process() call will leave its block untouched (off, or drive 0). */
    bool skips() const noexcept;

    double sampleRate = 88200.0;
    int mode = tape;
    int activeBank = 0;
    float drive = 3.0f;
    LinearRamp preGain { 1.0f, 1.0f, 0.0f, 32, 0 };
    LinearRamp postGain { 1.0f, 1.0f, 0.0f, 32, 0 };
    LinearRamp wet { 1.0f, 1.0f, 0.0f, 32, 0 };
    bool cleared = false;
    float crossfade = 1.0f;
    float crossfadeStep = 0.001f;
    float enable = 1.0f;
    float enableTarget = 1.0f;
    Bank banks[2];
    Scratch scratch;

    void clearBanks() noexcept;
};
} // namespace orvel
