/*
 * Checks the processor's factory presets as host programs: names, resulting parameter values,
 * change notices and bad indices. The fixture first moves the processor away from its defaults,
 * then attaches a recorder that collects what a host would be told. Tests load a program and
 * compare the parameters with a sparse table, filling the gaps with defaults. Where notices are
 * counted, the recorder is cleared after the setup and before the call under test.
 */
#include <gtest/gtest.h>
#include "StateTestUtil.h"

#include <climits>

using namespace statetest;

namespace
{
struct PresetCase
{
    int index;
    const char* name;
    std::map<std::string, float> values; // everything else but "bypass" at its default
};

// Values are in plain units, and choices are item indices. A missing entry is still checked: Pick
// Rock names no "ompf", so that must return to its default.
const PresetCase kPresets[] = {
    { 0, "Init (Neutral)", {} },
    { 1, "Deep Sub", { { "xover", 120 }, { "squeeze", 4 }, { "ompf", 6 }, { "crushIn", 5 }, { "gritDrive", 2 }, { "gritColor", 0 } } },
    { 2, "Soul Thump", { { "xover", 150 }, { "squeeze", 5.5f }, { "ompf", 2 }, { "crushIn", 6 }, { "gritDrive", 3 }, { "gritColor", 0 }, { "neckLevel", -2 } } },
    { 3, "Pick Rock", { { "xover", 80 }, { "squeeze", 3 }, { "crushIn", 7 }, { "crushOut", 6 }, { "gritDrive", 6 }, { "gritColor", 2 } } },
    { 4, "Synth Pump", { { "squeeze", 6 }, { "ompf", 4 }, { "pum", 70 }, { "pumSync", 0 }, { "crushIn", 5 }, { "gritDrive", 3 }, { "gritColor", 1 } } },
    { 5, "Dub Weight", { { "xover", 90 }, { "squeeze", 5 }, { "ompf", 8 }, { "crushIn", 5 }, { "gritDrive", 2 }, { "gritColor", 1 }, { "neckLevel", -3 } } },
    { 6, "Slap Tight", { { "xover", 120 }, { "squeeze", 6 }, { "crushIn", 7 }, { "gritDrive", 4 }, { "gritColor", 0 } } },
    { 7, "Tube Warm", { { "squeeze", 2 }, { "crushIn", 5 }, { "gritDrive", 5 }, { "gritColor", 1 } } },
    { 8, "Pump 8ths", { { "pum", 85 }, { "pumSync", 1 }, { "squeeze", 5 }, { "ompf", 3 }, { "crushIn", 5 } } },
};

class Presets : public ::testing::Test
{
protected:
    OrvelAudioProcessor processor;
    // Declared after the processor and so destroyed before it, which is why TearDown has to detach
    // it.
    HostRecorder host;

    void SetUp() override
    {
        disturb (processor); // link on, mutes and module bypasses engaged, power off
        // Attached only after the disturbance, so a test starts with an empty record.
        processor.addListener (&host);
    }
    void TearDown() override { processor.removeListener (&host); }
};
} // namespace

TEST_F (Presets, NamesAndCount)
{
    EXPECT_EQ (processor.getNumPrograms(), 9);
    for (const auto& c : kPresets)
        EXPECT_EQ (processor.getProgramName (c.index), c.name);
    // 9 is the first index past the end; the two extremes catch index arithmetic that would
    // overflow.
    for (int bad : { -1, 9, INT_MIN, INT_MAX })
        EXPECT_EQ (processor.getProgramName (bad), juce::String()) << bad;
}

// Each preset is a complete setting: its own values, defaults elsewhere, power untouched, host told.
TEST_F (Presets, EachSetsExactlyItsValuesAndDefaultsElsewhere)
{
    const auto& params = processor.getParameters();
    const int bypassIndex = processor.getBypassParameter()->getParameterIndex();

    for (const auto& c : kPresets)
    {
        SCOPED_TRACE (c.name);
        // Repeated for each preset, so a value left over from the previous one can't pass for one
        // that this preset set.
        disturb (processor);
        host.clear();

        processor.setCurrentProgram (c.index);

        EXPECT_EQ (processor.getCurrentProgram(), c.index);
        for (auto* id : orvel::ids::all)
        {
            const auto it = c.values.find (id);
            // disturb() left bypass at 1, and no preset may change it, so 1 is expected here
            // rather than the default.
            const float expected = std::string (id) == "bypass" ? 1.0f
                                   : it != c.values.end()     ? it->second
                                                              : defaultPlain (processor, id);
            EXPECT_FLOAT_EQ (plain (processor, id), expected) << id;
        }

        // Every parameter but "bypass" is announced, and the last announcement is its final value.
        std::map<int, float> lastHeard;
        // Later entries overwrite earlier ones, so a parameter announced twice is judged by its
        // final notice.
        for (const auto& [index, v] : host.paramChanges)
            lastHeard[index] = v;
        EXPECT_EQ (lastHeard.count (bypassIndex), 0u);
        EXPECT_EQ (lastHeard.size(), (size_t) params.size() - 1);
        // Both sides are normalised values here, unlike the plain ones compared above.
        for (const auto& [index, v] : lastHeard)
            EXPECT_FLOAT_EQ (v, params[index]->getValue()) << params[index]->getName (64);
        EXPECT_EQ (host.programChanges, 1);
        EXPECT_EQ (host.otherChanges, 0);
    }
}

TEST_F (Presets, ChoosingAPresetReleasesLinkButKeepsItsAnchors)
{
    // disturb() switched LINK on at body -4.5 dB, neck 2.5 dB.
    setPlain (processor, "bodyLevel", 6.0f);
    // Preset 3 doesn't name "link", so it falls to its default of off. The anchors must stay at
    // the levels disturb() captured, not take the 6 dB set just before.
    processor.setCurrentProgram (3);
    EXPECT_FLOAT_EQ (plain (processor, "link"), 0.0f);
    EXPECT_FLOAT_EQ (processor.linkAnchorBody.load(), -4.5f);
    EXPECT_FLOAT_EQ (processor.linkAnchorNeck.load(), 2.5f);

    // The mirror followed: switching LINK on again captures the current levels.
    setPlain (processor, "neckLevel", -1.0f);
    setPlain (processor, "link", 1.0f);
    // The body anchor is 0 because the preset put bodyLevel back to its default; the neck anchor
    // is the -1 set by hand.
    EXPECT_FLOAT_EQ (processor.linkAnchorBody.load(), 0.0f);
    EXPECT_FLOAT_EQ (processor.linkAnchorNeck.load(), -1.0f);
}

TEST_F (Presets, OutOfRangeIndexChangesNothing)
{
    // A program other than 0 is chosen so that a fallback to the first one would show.
    processor.setCurrentProgram (6);
    // Moves the values off preset 6, so that silently loading it again would show as well.
    disturb (processor);
    const auto before = allPlain (processor);
    host.clear();

    for (int bad : { -1, 9, INT_MIN, INT_MAX })
    {
        processor.setCurrentProgram (bad);
        EXPECT_EQ (processor.getCurrentProgram(), 6) << bad;
    }
    EXPECT_EQ (allPlain (processor), before);
    EXPECT_TRUE (host.paramChanges.empty());
    EXPECT_EQ (host.programChanges + host.otherChanges, 0);
}

TEST_F (Presets, IndexSurvivesLaterEdits)
{
    processor.setCurrentProgram (4);
    // An edit moves the sound away from the preset, but the host must still see program 4 as
    // selected.
    setPlain (processor, "squeeze", 1.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
}
