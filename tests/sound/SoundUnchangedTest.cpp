// The optimised engine must sound like the reference engine kept in reference/ (the algorithm as it
// was before the vectorised rewrite): every factory preset and the everything-engaged chain in each
// GRIT colour, on the renderer's built-in bass line, within -120 dBFS sample by sample.
#include "ReferenceRender.h"
#include "RenderDriver.h"
#include "tools/render/BassLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <tuple>

namespace
{
constexpr double kBound = 1.0e-6; // -120 dBFS

using Settings = std::vector<std::pair<const char*, float>>;
using Changes = std::vector<std::tuple<int, const char*, float>>;

struct Case
{
    std::string name;
    int preset;
    Settings settings;
    int blockSize;
    int channels = 2;
    Changes changes {};
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    const int presets = referenceEnginePresetCount();
    for (int p = 0; p < presets; ++p)
        list.push_back ({ "preset" + std::to_string (p), p, {}, 512 });

    const Settings everything = {
        { "squeeze", 10.0f }, { "ompf", 10.0f }, { "pum", 100.0f }, { "crushIn", 10.0f }, { "gritDrive", 10.0f },
        { "mix", 50.0f }, { "bodyTone", 3.0f }, { "neckTone", -3.0f }, { "lowCut", 40.0f }, { "bodyMono", 1.0f },
    };
    const char* colours[] = { "Tape", "Tube", "Drive" };
    for (int c = 0; c < 3; ++c)
    {
        auto s = everything;
        s.push_back ({ "gritColor", (float) c });
        list.push_back ({ std::string ("everything") + colours[c], -1, s, 512 });
    }
    // Odd host blocks split the control tick differently; one case in mono.
    auto drive = list.back();
    drive.name = "everythingDriveBlock61";
    drive.blockSize = 61;
    list.push_back (drive);
    auto mono = list[list.size() - 4];
    mono.name = "everythingTapeMono";
    mono.channels = 1;
    list.push_back (mono);

    // GRIT stopping and starting (drive 0, its own switch, a colour change while off) and MIX leaving
    // and returning to 100 %: the conversions' shortcuts take over and hand back mid-render.
    const auto at = [] (double seconds) { return (int) (seconds * 48000.0); };
    Case toggles { "gritAndMixToggled", -1, { { "gritDrive", 0.0f }, { "crushIn", 6.0f } }, 100 };
    toggles.changes = {
        { at (0.20), "gritDrive", 7.0f }, { at (0.35), "mix", 60.0f },     { at (0.50), "gritDrive", 0.0f },
        { at (0.62), "gritDrive", 5.0f }, { at (0.64), "bypassGrit", 1.0f }, { at (0.80), "gritColor", 2.0f },
        { at (0.90), "bypassGrit", 0.0f }, { at (1.00), "mix", 100.0f },   { at (1.05), "gritDrive", 0.0f },
        { at (1.30), "gritDrive", 9.0f }, { at (1.30), "mix", 20.0f },
    };
    list.push_back (toggles);
    auto monoToggles = toggles;
    monoToggles.name = "gritAndMixToggledMono";
    monoToggles.channels = 1;
    list.push_back (monoToggles);
    return list;
}

class SoundUnchanged : public ::testing::TestWithParam<Case>
{
};

TEST_P (SoundUnchanged, MatchesReferenceEngine)
{
    const auto& c = GetParam();
    const auto input = orvel::render::makeBassLine (48000.0, c.channels);
    const auto expected = renderWithReferenceEngine (input, c.preset, c.settings, c.blockSize, c.changes);
    const auto actual = orvel::sound::render (input, c.preset, c.settings, c.blockSize, c.changes);
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());

    double worst = 0.0, level = 0.0;
    int worstAt = -1;
    for (int ch = 0; ch < actual.getNumChannels(); ++ch)
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const double d = std::abs ((double) actual.getSample (ch, i) - expected.getSample (ch, i));
            level = std::max (level, (double) std::abs (expected.getSample (ch, i)));
            if (! (d <= worst)) // NaN counts as worst
                worst = d, worstAt = i;
        }
    ASSERT_GT (level, 0.01) << "the reference render is silent";
    EXPECT_LE (worst, kBound) << c.name << ": largest difference " << 20.0 * std::log10 (worst) << " dBFS at sample " << worstAt;
    RecordProperty ("worstDbfs", worst > 0.0 ? std::to_string (20.0 * std::log10 (worst)) : "-inf");
}

INSTANTIATE_TEST_SUITE_P (Renders, SoundUnchanged, ::testing::ValuesIn (cases()),
                          [] (const ::testing::TestParamInfo<Case>& c) { return c.param.name; });
} // namespace
