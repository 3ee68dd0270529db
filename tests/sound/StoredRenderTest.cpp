// The engine must still sound as it did when the renders in renders/ were made: every factory preset,
// the everything-engaged chain in each GRIT colour, a hot input at 44.1 and 192 kHz, every knob at
// its maximum, odd blocks, mono, every switch mid-render, a host's transport and its bypass. Each
// render is held within a bound relative to its own peak, so hot and quiet renders are held alike.
// After an intended change of sound, run tools/update-sound-references.sh and say so in the commit.
#include "SoundCases.h"
#include "StoredRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <string>

namespace orvel::sound
{
// Below each render's own peak. AVX2, the x86 baseline and arm64 NEON came within -131 dB of the
// stored AVX2 renders (the 24-bit storage alone accounts for up to -138.5 dB); 6 dB of margin.
constexpr double kBoundDb = -125.0;

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

namespace
{
const juce::File& rendersFolder()
{
    static const juce::File folder (ORVEL_SOUND_RENDERS_DIR);
    return folder;
}

class StoredRenders : public ::testing::TestWithParam<Case>
{
};

TEST_P (StoredRenders, MatchWithinBoundBelowTheirPeak)
{
    const auto& c = GetParam();
    const auto stored = readRender (rendersFolder(), c.name, readScales (rendersFolder()));
    ASSERT_TRUE (stored.has_value()) << c.name << ": no stored render; run tools/update-sound-references.sh";
    const auto& expected = stored->samples;
    const auto actual = renderCase (c);
    ASSERT_EQ (stored->rate, c.rate);
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

    double worst = 0.0, peak = 0.0;
    int worstAt = -1;
    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const double d = std::abs ((double) actual.getSample (ch, i) - expected.getSample (ch, i));
            peak = std::max (peak, (double) std::abs (expected.getSample (ch, i)));
            if (! (d <= worst)) // NaN counts as worst
                worst = d, worstAt = i;
        }
    ASSERT_GT (peak, 0.001) << "the stored render is nearly silent";
    const double worstDb = worst > 0.0 ? 20.0 * std::log10 (worst / peak) : -1000.0;
    EXPECT_FALSE (worstDb > kBoundDb) << c.name << ": largest difference " << worstDb
                                      << " dB below the peak of " << 20.0 * std::log10 (peak) << " dBFS, at sample " << worstAt;
    RecordProperty ("worstDbBelowPeak", std::to_string (worstDb));
}

INSTANTIATE_TEST_SUITE_P (Renders, StoredRenders, ::testing::ValuesIn (soundCases()),
                          [] (const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

// Writes every render and its scale afresh, from the default SIMD target.
int regenerate()
{
    if (std::getenv ("ORVEL_SIMD_BASELINE") != nullptr)
    {
        std::cerr << "renders are made on the default SIMD target: unset ORVEL_SIMD_BASELINE\n";
        return 1;
    }
    for (const auto& old : rendersFolder().findChildFiles (juce::File::findFiles, false, "*.flac"))
        old.deleteFile();
    Scales scales;
    for (const auto& c : soundCases())
    {
        scales[c.name] = writeRender (rendersFolder(), c.name, renderCase (c), c.rate);
        std::cout << "wrote " << c.name << '\n';
    }
    writeScales (rendersFolder(), scales);
    return 0;
}
} // namespace
} // namespace orvel::sound

int main (int argc, char** argv)
{
    if (argc == 2 && std::string (argv[1]) == "--regenerate")
        return orvel::sound::regenerate();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
