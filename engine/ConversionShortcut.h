#pragma once
#include "engine/HalfbandOversampler.h"

#include <vector>

namespace orvel
{

/** What an 8x HalfbandOversampler returns when nothing happens between its up and down conversion,
    computed at the lower rate.

    With nothing between them the two conversions form one linear, time-invariant filter at the
    lower rate. Its impulse response is taken once, in double precision, from the oversampler's own
    coefficients: the first `taps` samples run as a direct convolution, and the tail as one-pole
    recursions on the twelve slowest of the sections' poles (mapped to this rate), with weights fitted
    to the response; what they leave out is below 1e-11. That costs a fraction of running 2 x 26
    allpass sections at up to eight times the rate, and gives the conversion's output within the
    float rounding of the conversion itself (a few 1e-7 for full-scale noise).

    The last `history` input samples are kept, so a real oversampler can be brought up to the state
    it would have had if it had converted every block (warm), and take over from the next block on. */
class ConversionShortcut
{
public:
    static constexpr int taps = 24;
    static constexpr int history = 320; // the slowest pole (0.934) decays below 4e-10 over this span
    static constexpr int modes = 12;

    /** Allocates; never on the audio thread. `model` is an 8x oversampler with the settings to match. */
    void prepare (const HalfbandOversampler& model, int numChannels, int maxBlock);

    /** Silent history: the state of a reset oversampler. */
    void reset() noexcept;

    /** Takes a block of `numUsed` channels into the history. When `out` is given, also writes there
        what up then down conversion would return for it (`out` may be `in`). Fewer channels than
        prepared run channel 0 in the others, as the oversampler does with a mono block. */
    void process (const float* const* in, float* const* out, int numUsed, int numSamples) noexcept;

    /** Resets `os` and runs the history through it: afterwards it continues exactly as if it had
        converted every block this object has taken. */
    void warm (HalfbandOversampler& os) noexcept;

    /** The response used: `taps` direct samples, then the modes. For tests. */
    double responseAt (int n) const noexcept;

    // Public for the vector kernel, compiled once per SIMD target outside the class.
    std::vector<double> impulse;         // taps, reversed so the kernel reads it forwards
    alignas (64) double pole[modes] {};
    alignas (64) double gain[modes] {}; // tail sample n >= taps: sum of gain * pole^(n - taps)
    int channels = 0;
    int maxSamples = 0;
    int stride = 0;
    int end = history;         // where the next block goes in each channel's line
    std::vector<double> line;  // per channel: history and the blocks after it, then padding
    std::vector<double> tail;  // per channel: the modes' part of each output sample
    std::vector<double> state; // per channel: the modes' recursion states
    std::vector<float> scratch;
};

} // namespace orvel
