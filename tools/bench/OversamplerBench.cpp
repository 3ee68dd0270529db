// Up plus down through JUCE's polyphase-IIR oversampler and orvel::HalfbandOversampler, stereo,
// at the block sizes the processor uses, and the 8x pair's shortcut at the lower rate. Prints
// nanoseconds per input sample frame.
#include "engine/ConversionShortcut.h"
#include "engine/HalfbandOversampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr int channels = 2;
// 65536 frames, a whole number of blocks at both sizes used: 2048 of 32 or 1024 of 64.
constexpr int totalFrames = 1 << 16;
constexpr int rounds = 15;

// Results are written here because a volatile write must really happen, which keeps the compiler
// from discarding the work being timed.
volatile float sink = 0.0f;

// Works for both oversamplers because they share the reset, processSamplesUp and
// processSamplesDown calls. It returns the fastest round, since interference from the rest of the
// system mostly adds time.
template <typename Oversampler>
double nsPerFrame (Oversampler& os, int block, const std::vector<std::vector<float>>& input)
{
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) block));
    double best = 1.0e30;

    for (int r = 0; r < rounds; ++r)
    {
        // Done before the clock starts, so every round begins from a cleared state and the
        // clearing is not charged.
        os.reset();
        const auto start = std::chrono::steady_clock::now();
        for (int pos = 0; pos + block <= totalFrames; pos += block)
        {
            const float* in[channels] = { input[0].data() + pos, input[1].data() + pos };
            auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (in, channels, (size_t) block));
            up.getChannelPointer (0)[0] *= 0.99f; // something touches the oversampled signal
            float* o[channels] = { out[0].data(), out[1].data() };
            juce::dsp::AudioBlock<float> outBlock (o, channels, (size_t) block);
            os.processSamplesDown (outBlock);
        }
        const auto end = std::chrono::steady_clock::now();
        // Read after the end time is taken, so the volatile access stays out of the measurement.
        sink = sink + out[0][0] + out[1][(size_t) block - 1];
        const double ns = std::chrono::duration<double, std::nano> (end - start).count();
        // The integer division counts only the frames really processed: a block of 48 would give
        // 1365 * 48 = 65520, not 65536.
        best = std::min (best, ns / (double) (totalFrames / block * block));
    }
    return best;
}
} // namespace

int main()
{
    // The fixed seed gives the same noise on every run, and all candidates are fed the same input.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);
    std::vector<std::vector<float>> input ((size_t) channels, std::vector<float> ((size_t) totalFrames));
    for (auto& ch : input)
        for (auto& v : ch)
            v = noise (rng);

    std::printf ("%-8s %-6s %14s %14s %9s\n", "factor", "block", "JUCE ns/smp", "ours ns/smp", "speed-up");
    // Exponents of two: 1 is 2x oversampling and 3 is 8x, printed as 1 << exponent.
    for (int exponent : { 1, 3 })
    {
        for (int block : { 32, 64 })
        {
            juce::dsp::Oversampling<float> reference ((size_t) channels, (size_t) exponent,
                                                      juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
            orvel::HalfbandOversampler ours ((size_t) channels, (size_t) exponent);
            reference.initProcessing ((size_t) block);
            ours.initProcessing ((size_t) block);

            const double a = nsPerFrame (reference, block, input);
            const double b = nsPerFrame (ours, block, input);
            // The last column is JUCE's time over ours, so 2.00x means ours takes half as long.
            std::printf ("%-8d %-6d %14.2f %14.2f %8.2fx\n", 1 << exponent, block, a, b, a / b);
        }
    }
    // The shortcut goes from input to output in a single process call, so it cannot go through
    // nsPerFrame; this loop repeats the same reset, timing and best-of-rounds scheme.
    for (int block : { 32, 64 })
    {
        orvel::HalfbandOversampler model ((size_t) channels, 3);
        model.initProcessing ((size_t) block);
        orvel::ConversionShortcut shortcut;
        shortcut.prepare (model, channels, block);
        double best = 1.0e30;
        std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) block));
        for (int r = 0; r < rounds; ++r)
        {
            shortcut.reset();
            const auto start = std::chrono::steady_clock::now();
            for (int pos = 0; pos + block <= totalFrames; pos += block)
            {
                const float* in[channels] = { input[0].data() + pos, input[1].data() + pos };
                float* o[channels] = { out[0].data(), out[1].data() };
                shortcut.process (in, o, channels, block);
            }
            const auto end = std::chrono::steady_clock::now();
            sink = sink + out[0][0];
            best = std::min (best, std::chrono::duration<double, std::nano> (end - start).count() / (double) (totalFrames / block * block));
        }
        // The JUCE column is left blank, as this case has no counterpart there.
        std::printf ("%-8s %-6d %14s %14.2f\n", "8x idle", block, "", best);
    }
    std::printf ("(ns per stereo input sample frame, up + down, best of %d runs)\n", rounds);
    return 0;
}
