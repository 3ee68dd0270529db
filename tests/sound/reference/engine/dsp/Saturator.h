#pragma once
#include "Biquad.h"
#include "LinearRamp.h"
#include "SimdMath.h"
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
        double tubeEnvelope[2] = { 0.0, 0.0 };
        double tubeEnvCoeff = 0.0;
        double toneCoeff = 1.0;
        double toneState[2] = { 0.0, 0.0 };
        Shaper shaper[2];
        Biquad tapePreShelf;
        Biquad tapePostShelf;
        Biquad tubeDcBlock;

        void prepare (double sampleRate) noexcept;
        void clear() noexcept;

        // One sample of both channels side by side: lane 0 is channel 0, lane 1 channel 1.
        // With one channel, channel 1's state is left alone or fed silence.
        simd::V2 processPair (simd::V2 x, int numChannels) noexcept;

        // processPair with the mode fixed at compile time.
        template <int Mode>
        simd::V2 run (simd::V2 x, int numChannels) noexcept;

    private:
        simd::V2 antialiasedTanh (simd::V2 v) noexcept;
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setMode (int newMode) noexcept;
    void setEnabled (float target, bool snap) noexcept;
    void setDrive (float newDrive, bool snap) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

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

private:
    void clearBanks() noexcept;
    template <int Mode>
    void processSteady (float* const* channels, int numChannels, int from, int to) noexcept;
};
} // namespace orvel
