#include <gtest/gtest.h>
#include "engine/ConversionShortcut.h"

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace
{
using orvel::ConversionShortcut;
using orvel::HalfbandOversampler;

constexpr int maxBlock = 64;
constexpr double bound = 1.0e-6; // -120 dBFS, what the engine's renders are held to

// Full-scale noise, a loud low tone, tones near the top of the band, and silence: channels differ.
std::vector<std::vector<float>> makeInput (int length)
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) length));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = (double) i;
            const int part = 4 * i / length;
            s[(size_t) ch][(size_t) i] = part == 0   ? noise (rng)
                                         : part == 1 ? (float) (0.95 * std::sin (0.003 * t * (1 + ch)))
                                         : part == 2 ? (float) (0.45 * std::sin (2.9 * t) + 0.45 * std::sin (3.1 * t + ch))
                                                     : 0.0f;
        }
    return s;
}

struct Runner
{
    HalfbandOversampler os { 2, 3 };
    ConversionShortcut shortcut;

    Runner()
    {
        os.initProcessing (maxBlock);
        shortcut.prepare (os, 2, maxBlock);
    }

    // Up then down through the oversampler, in place; the shortcut tracks the block as well.
    void real (float* const* io, int channels, int n)
    {
        shortcut.process (io, nullptr, channels, n);
        auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (io, (size_t) channels, (size_t) n));
        juce::ignoreUnused (up);
        juce::dsp::AudioBlock<float> block (io, (size_t) channels, (size_t) n);
        os.processSamplesDown (block);
    }
};

double worstDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, int channels)
{
    double worst = 0.0;
    for (int ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < a[0].size(); ++i)
        {
            const double d = std::abs ((double) a[(size_t) ch][i] - b[(size_t) ch][i]);
            if (! (d <= worst))
                worst = d;
        }
    return worst;
}

struct Case
{
    const char* name;
    int channels;
    int block; // 0: a changing block length
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class ConversionShortcutMatches : public ::testing::TestWithParam<Case>
{
};

// The shortcut alone gives what the oversampler gives, block by block and across block lengths.
TEST_P (ConversionShortcutMatches, Oversampler)
{
    const auto c = GetParam();
    const int length = 24000;
    const auto input = makeInput (length);
    auto viaOversampler = input, viaShortcut = input;

    Runner r, alone;
    for (int pos = 0, k = 0; pos < length; ++k)
    {
        const int n = std::min (c.block > 0 ? c.block : 1 + (k * 37) % maxBlock, length - pos);
        float* a[2] = { viaOversampler[0].data() + pos, viaOversampler[1].data() + pos };
        float* b[2] = { viaShortcut[0].data() + pos, viaShortcut[1].data() + pos };
        r.real (a, c.channels, n);
        alone.shortcut.process (b, b, c.channels, n);
        pos += n;
    }
    const double worst = worstDifference (viaOversampler, viaShortcut, c.channels);
    EXPECT_LE (worst, bound) << 20.0 * std::log10 (worst) << " dBFS";
    RecordProperty ("worstDbfs", std::to_string (20.0 * std::log10 (worst)));
}

INSTANTIATE_TEST_SUITE_P (Blocks, ConversionShortcutMatches,
                          ::testing::Values (Case { "stereo64", 2, 64 }, Case { "stereoVarying", 2, 0 },
                                             Case { "mono61", 1, 61 }),
                          [] (const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

// Switching between the oversampler and the shortcut, both ways, several times: the output stays
// that of the oversampler running all along. A warmed oversampler takes over seamlessly, and the
// shortcut's tail keeps up while the oversampler runs.
TEST (ConversionShortcut, HandsOverBothWays)
{
    const int length = 24000;
    const auto input = makeInput (length);
    auto reference = input, switched = input;

    Runner all, mixed;
    bool onShortcut = false;
    for (int pos = 0, k = 0; pos < length; pos += maxBlock, ++k)
    {
        const int n = std::min (maxBlock, length - pos);
        float* a[2] = { reference[0].data() + pos, reference[1].data() + pos };
        float* b[2] = { switched[0].data() + pos, switched[1].data() + pos };
        all.real (a, 2, n);

        const bool wantShortcut = (k / 23) % 2 == 1;
        if (onShortcut && ! wantShortcut)
            mixed.shortcut.warm (mixed.os);
        onShortcut = wantShortcut;
        if (onShortcut)
            mixed.shortcut.process (b, b, 2, n);
        else
            mixed.real (b, 2, n);
    }
    EXPECT_LE (worstDifference (reference, switched, 2), bound);
}

// The response used: direct taps, then the two modes, match the conversion's impulse response.
TEST (ConversionShortcut, ResponseIsTheConversions)
{
    Runner r;
    std::vector<float> impulse (2048, 0.0f), zero (2048, 0.0f);
    impulse[0] = 1.0f;
    for (int pos = 0; pos < 2048; pos += maxBlock)
    {
        float* io[2] = { impulse.data() + pos, zero.data() + pos };
        r.real (io, 2, maxBlock);
    }
    double sum = 0.0;
    for (int n = 0; n < 2048; ++n)
    {
        EXPECT_NEAR (r.shortcut.responseAt (n), impulse[(size_t) n], 1.0e-7) << "sample " << n;
        sum += r.shortcut.responseAt (n);
    }
    EXPECT_NEAR (sum, 1.0, 1.0e-6); // unity at DC
}
} // namespace
