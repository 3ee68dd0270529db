/*
 * Runs one signal through JUCE's polyphase IIR oversampler and through orvel's, and requires both
 * to give the same latency, factor, upsampled signal and downsampled output. Each case in the
 * table is one channel count and oversampling ratio. The two instances move in lockstep: same
 * blocks, one reset at the same position, and the same samples written between up and down, so the
 * largest difference seen in each direction belongs to that direction alone.
 */
#include <gtest/gtest.h>
#include "engine/HalfbandOversampler.h"

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace
{
using JuceOversampler = juce::dsp::Oversampling<float>;

struct Case
{
    // Becomes the test name's suffix, so it must be unique and hold only characters GoogleTest
    // allows there, with no spaces.
    const char* name;
    int channels;
    // Power of two, not the ratio itself: 3 means 8x.
    int exponent;
    long latency;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Case; without it a failure would print the struct's raw bytes.
void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    { "2xMono", 1, 1, 4 },
    { "2xStereo", 2, 1, 4 },
    { "4xStereo", 2, 2, 6 },
    { "8xMono", 1, 3, 6 },
    { "8xStereo", 2, 3, 6 },
};

constexpr double rate = 48000.0;
constexpr int maxBlock = 64;

// Noise, then tones up to near Nyquist, then a quiet tail that lets the filter states decay
// through JUCE's snap-to-zero threshold. Channels differ so crossed lanes would show.
std::vector<std::vector<float>> makeInput (int channels, int length)
{
    // A fixed seed keeps the input the same on every run. The channels draw from it one after the
    // other, so their noise differs.
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> s ((size_t) channels, std::vector<float> ((size_t) length));
    const double tones[] = { 41.0, 997.0, 11025.0, 21500.0, 23900.0 };
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            float v = 0.0f;
            if (i < length / 3)
            {
                v = 0.7f * noise (rng);
            }
            else if (i < 2 * length / 3)
            {
                // Five tones at 0.18 keep the sum within 0.9. Channel 1 sits 1% higher, which
                // takes 23900 Hz to 24139 Hz, past Nyquist at 48 kHz, so it folds back to 23861
                // Hz.
                for (size_t k = 0; k < std::size (tones); ++k)
                    v += 0.18f * (float) std::sin (juce::MathConstants<double>::twoPi * tones[k] * (1.0 + 0.01 * ch) * t + (double) k);
            }
            else if (i < 2 * length / 3 + 200)
            {
                v = (ch == 0 ? 1.0f : -0.5f) * noise (rng);
            }
            s[(size_t) ch][(size_t) i] = v;
        }
    }
    return s;
}

// Stands in for the processing between up and down, so the down path sees a signal the
// up path did not produce.
float shape (float x) { return std::tanh (1.8f * x) + 0.05f * x * x; }

class HalfbandOversamplerMatchesJuce : public ::testing::TestWithParam<Case>
{
};

TEST_P (HalfbandOversamplerMatchesJuce, SameLatencyUpAndDownOutputAcrossBlockSizesAndReset)
{
    const auto c = GetParam();
    JuceOversampler reference ((size_t) c.channels, (size_t) c.exponent, JuceOversampler::filterHalfBandPolyphaseIIR, true, true);
    orvel::HalfbandOversampler ours ((size_t) c.channels, (size_t) c.exponent);
    reference.initProcessing (maxBlock);
    ours.initProcessing (maxBlock);

    EXPECT_EQ (ours.getLatencyInSamples(), reference.getLatencyInSamples());
    // Agreement with the reference alone would let both move together; the table pins the actual
    // number.
    EXPECT_EQ (std::lround (ours.getLatencyInSamples()), c.latency);
    EXPECT_EQ (ours.getOversamplingFactor(), reference.getOversamplingFactor());

    const int length = (int) (3.0 * rate);
    const auto input = makeInput (c.channels, length);
    std::vector<std::vector<float>> outRef ((size_t) c.channels, std::vector<float> ((size_t) maxBlock));
    auto outOurs = outRef;

    std::mt19937 rng (99);
    std::uniform_int_distribution<int> blockSize (1, maxBlock);
    float maxUpDiff = 0.0f, maxDownDiff = 0.0f;
    bool didReset = false;

    for (int pos = 0; pos < length;)
    {
        // A reset part-way through, with the filters full of noise.
        if (! didReset && pos >= length / 6)
        {
            reference.reset();
            ours.reset();
            didReset = true;
        }

        // At least 1, so the loop always advances, and never above the maxBlock given to
        // initProcessing; the last block is cut to what remains.
        const int n = std::min (blockSize (rng), length - pos);
        // In mono both pointers name channel 0, and the block's channel count leaves the second
        // unused.
        const float* in[2] = { input[0].data() + pos, input[(size_t) c.channels - 1].data() + pos };
        const juce::dsp::AudioBlock<const float> inBlock (in, (size_t) c.channels, (size_t) n);

        auto upRef = reference.processSamplesUp (inBlock);
        auto upOurs = ours.processSamplesUp (inBlock);
        ASSERT_EQ (upOurs.getNumChannels(), upRef.getNumChannels());
        ASSERT_EQ (upOurs.getNumSamples(), upRef.getNumSamples());

        for (size_t ch = 0; ch < upRef.getNumChannels(); ++ch)
        {
            for (size_t i = 0; i < upRef.getNumSamples(); ++i)
            {
                const float r = upRef.getSample ((int) ch, (int) i);
                maxUpDiff = std::max (maxUpDiff, std::abs (upOurs.getSample ((int) ch, (int) i) - r));
                // Both blocks get the value shaped from the reference, so a difference on the way
                // up cannot leak into the down comparison. The down calls take only an output
                // block, so these edits in place are their input.
                upRef.setSample ((int) ch, (int) i, shape (r));
                upOurs.setSample ((int) ch, (int) i, shape (r));
            }
        }

        float* refPtrs[2] = { outRef[0].data(), outRef[(size_t) c.channels - 1].data() };
        float* oursPtrs[2] = { outOurs[0].data(), outOurs[(size_t) c.channels - 1].data() };
        juce::dsp::AudioBlock<float> refBlock (refPtrs, (size_t) c.channels, (size_t) n);
        juce::dsp::AudioBlock<float> oursBlock (oursPtrs, (size_t) c.channels, (size_t) n);
        reference.processSamplesDown (refBlock);
        ours.processSamplesDown (oursBlock);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < n; ++i)
                maxDownDiff = std::max (maxDownDiff, std::abs (outOurs[(size_t) ch][(size_t) i] - outRef[(size_t) ch][(size_t) i]));

        pos += n;
    }

    // Recorded in the test report on a pass too, so the size of a difference can be read without a
    // failure.
    RecordProperty ("maxUpDiff", juce::String (maxUpDiff, 3, true).toStdString());
    RecordProperty ("maxDownDiff", juce::String (maxDownDiff, 3, true).toStdString());
#if defined(__x86_64__) || defined(_M_X64)
    // Same filters, same order of operations: bit-identical.
    EXPECT_EQ (maxUpDiff, 0.0f);
    EXPECT_EQ (maxDownDiff, 0.0f);
#else
    // On arm64 the compiler fuses multiply-adds inside JUCE's own filters, so the two round apart.
    EXPECT_LT (maxUpDiff, 1.0e-6f);
    EXPECT_LT (maxDownDiff, 1.0e-6f);
#endif
}

INSTANTIATE_TEST_SUITE_P (Cases, HalfbandOversamplerMatchesJuce, ::testing::ValuesIn (cases),
                          [] (const auto& p) { return std::string (p.param.name); });
} // namespace
