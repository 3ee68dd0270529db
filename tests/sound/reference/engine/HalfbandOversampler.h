#pragma once
#include <juce_dsp/juce_dsp.h>
#include <vector>

namespace orvel
{

/** 2x, 4x or 8x oversampler giving the same output and latency as
    juce::dsp::Oversampling<float> built with filterHalfBandPolyphaseIIR, maximum quality and integer
    latency. Every stage runs both channels and both allpass paths in one SSE register, and all
    stages of a sample run back to back, so the filter state stays in registers across a block.

    Blocks passed in must have exactly the constructor's number of channels. */
class HalfbandOversampler
{
public:
    HalfbandOversampler (size_t numChannels, size_t factorExponent);

    /** Allocates; call before processing, never on the audio thread. */
    void initProcessing (size_t maxSamplesBeforeOversampling);
    void reset() noexcept;

    float getLatencyInSamples() const noexcept { return latency; }
    size_t getOversamplingFactor() const noexcept { return (size_t) 1 << numStages; }

    /** Returns this object's own buffer; its contents feed the next processSamplesDown(). */
    juce::dsp::AudioBlock<float> processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept;
    void processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept;

    static constexpr int maxStages = 3;
    static constexpr int maxSections = 4;

private:
    // Lanes are { left direct, right direct, left delayed, right delayed }.
    struct alignas (16) Lanes
    {
        float v[4];
    };

    struct Bank
    {
        Lanes coef[maxSections];
        Lanes state[maxSections];
    };

    template <bool stereo, int exponent>
    void upKernel (const float* inL, const float* inR, size_t n) noexcept;
    template <bool stereo, int exponent>
    void downKernel (float* outL, float* outR, size_t n) noexcept;
    template <bool stereo>
    void runUp (const float* inL, const float* inR, size_t n) noexcept;
    template <bool stereo>
    void runDown (float* outL, float* outR, size_t n) noexcept;
    void snapStatesToZero() noexcept;

    size_t numChannels;
    int numStages;
    Bank up[maxStages] {}, down[maxStages] {};
    Lanes downDelay[maxStages] {};

    float latency = 0.0f;
    bool useFractionalDelay = false;
    float thiranAlpha = 0.0f;
    Lanes thiranIn {}, thiranOut {};

    std::vector<float> buffer;
    std::vector<float> discard; // the unused lane of a mono block through a stereo instance
    float* channels[2] {};
    size_t maxOversampled = 0;
    bool ready = false;
};

} // namespace orvel
