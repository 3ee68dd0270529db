/*
 * Checks the parameters an OrvelAudioProcessor shows to a host: their order, ranges, defaults,
 * display texts, text parsing and handling of bad values. One table holds the expected layout; the
 * first test walks it by position and the non-finite test by ID. The other tests keep their own
 * small case lists. A fixture supplies the processor and converts between plain units, such as dB
 * or Hz, and the 0 to 1 values hosts send. Most writes take the host's notifying route, so the
 * plain value read back has passed through the parameter and its listeners.
 */
#include <gtest/gtest.h>
#include "engine/ParameterIds.h"
#include "engine/PluginProcessor.h"
#include "engine/ToggleParameter.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Expected properties of one parameter. A row's position in kTable is also the parameter's index
// in the processor, so rows can't be reordered freely.
struct Row
{
    const char* id;
    const char* name;
    // Ends and default are in plain units. The interval is what the range reports, not always its
    // real step: bodyLevel has 0 here, yet 2.46 still snaps to 2.5.
    float start, end, interval, def;
    // Selects the type checks: toggle demands norvask::ToggleParameter, boolean demands
    // juce::AudioParameterBool, and the other two must be neither.
    enum Kind { floating, toggle, choice, boolean } kind;
};

// The host-facing table: order, IDs, names, ranges and defaults.
const Row kTable[] = {
    { "inputTrim", "Input Trim", -24, 24, 0, 0, Row::floating },
    { "bypassSqueeze", "Bypass Squeeze", 0, 1, 0, 0, Row::toggle },
    { "bypassOmpf", "Bypass Ompf", 0, 1, 0, 0, Row::toggle },
    { "bypassPum", "Bypass Pump", 0, 1, 0, 0, Row::toggle },
    { "bypassCrush", "Bypass Crush", 0, 1, 0, 0, Row::toggle },
    { "bypassGrit", "Bypass Grit", 0, 1, 0, 0, Row::toggle },
    { "xover", "Crossover Freq", 30, 200, 0.1f, 100, Row::floating },
    { "link", "Link Levels", 0, 1, 0, 0, Row::toggle },
    { "bodyMute", "Body Mute", 0, 1, 0, 0, Row::toggle },
    { "bodySolo", "Body Solo", 0, 1, 0, 0, Row::toggle },
    { "squeeze", "Squeeze Amount", 0, 10, 0.01f, 0, Row::floating },
    { "ompf", "Ompf Intensity", 0, 10, 0.01f, 0, Row::floating },
    { "ompfFocus", "Ompf Focus", 0, 1, 1, 0, Row::choice },
    { "pum", "Pump Depth", 0, 100, 0.1f, 0, Row::floating },
    { "pumSync", "Pump Sync", 0, 2, 1, 0, Row::choice },
    { "bodyLevel", "Body Level", -24, 12, 0, 0, Row::floating },
    { "neckMute", "Neck Mute", 0, 1, 0, 0, Row::toggle },
    { "neckSolo", "Neck Solo", 0, 1, 0, 0, Row::toggle },
    { "crushIn", "Crush Input", 0, 10, 0.01f, 0, Row::floating },
    { "crushOut", "Crush Output", 0, 10, 0.01f, 5, Row::floating },
    { "gritDrive", "Grit Drive", 0, 10, 0.01f, 0, Row::floating },
    { "gritColor", "Grit Color", 0, 2, 1, 0, Row::choice },
    { "neckLevel", "Neck Level", -24, 12, 0, 0, Row::floating },
    { "master", "Master Out", -24, 12, 0, 0, Row::floating },
    { "bypass", "Bypass", 0, 1, 1, 0, Row::boolean },
    { "mix", "Mix", 0, 100, 0.1f, 100, Row::floating },
    { "bodyMono", "Body Mono", 0, 1, 0, 0, Row::toggle },
    { "lowCut", "Low Cut", 19, 100, 0.1f, 19, Row::floating },
    { "bodyTone", "Body Tone", -6, 6, 0, 0, Row::floating },
    { "neckTone", "Neck Tone", -6, 6, 0, 0, Row::floating },
};

// GoogleTest builds a new fixture for each test, so values written in one test can't leak into
// another.
class Parameters : public ::testing::Test
{
protected:
    OrvelAudioProcessor processor;

    // The ID must exist in the tree, because the looked-up pointer is dereferenced without a
    // check.
    juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }
    // Reads the atomic that the value tree keeps in plain units, so it also shows whether a write
    // got past the parameter object itself.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    // Takes plain units. convertTo0to1 snaps and clamps first, so an illegal v arrives as the
    // nearest legal value.
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }
    juce::String text (const char* id, float plainValue) { return param (id).getText (param (id).convertTo0to1 (plainValue), 0); }
};
} // namespace

TEST_F (Parameters, TableOrderNamesRangesAndDefaults)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 30);
    // The ID list has its own count, so adding a parameter means changing the list, the table and
    // both numbers here together.
    ASSERT_EQ (orvel::ids::count, 30);

    for (int i = 0; i < 30; ++i)
    {
        const auto& row = kTable[i];
        SCOPED_TRACE (row.id);
        // getParameters() hands out base pointers; the ID and the range are only reachable through
        // the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (juce::String (orvel::ids::all[i]), row.id);
        // The argument is a maximum length, set well above the longest name so that nothing is cut
        // off.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), "");
        const auto& r = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, row.start);
        EXPECT_FLOAT_EQ (r.end, row.end);
        EXPECT_FLOAT_EQ (r.interval, row.interval);
        // The current value of an untouched processor and the declared default are separate
        // things, and both must match the row.
        EXPECT_FLOAT_EQ (plain (row.id), row.def);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.def);

        const bool toggle = row.kind == Row::toggle;
        EXPECT_EQ (dynamic_cast<norvask::ToggleParameter*> (p) != nullptr, toggle);
        // Toggles must answer false here: only "bypass" presents itself to hosts as a real
        // boolean.
        EXPECT_EQ (p->isBoolean(), row.kind == Row::boolean);
        if (row.kind == Row::boolean)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
        }
        if (toggle)
        {
            // A toggle looks continuous to the host: not discrete, JUCE's default step count and
            // no list of value strings. That fits its storing values such as 0.7 unrounded.
            EXPECT_FALSE (p->isDiscrete());
            EXPECT_EQ (p->getNumSteps(), 0x7fffffff);
            EXPECT_TRUE (p->getAllValueStrings().isEmpty());
        }
    }
    // Pins two positions by hand, apart from the loop: index 14 is pumSync and index 24 the bypass
    // parameter that the processor reports to the host.
    EXPECT_EQ (params[14]->getName (100), "Pump Sync");
    EXPECT_EQ (params[24], processor.getBypassParameter());
}

TEST_F (Parameters, SkewedRangesMapLikeJuce)
{
    // With 30 + 170 * p * p = 100, p is the square root of 70 / 170, about 0.6417. The tolerance
    // allows for the rounded constant.
    EXPECT_NEAR (param ("xover").getDefaultValue(), 0.6417f, 1e-4f);
    EXPECT_FLOAT_EQ (param ("lowCut").getDefaultValue(), 0.0f);
    // p squared between the ends, then the 0.1 snap.
    EXPECT_FLOAT_EQ (param ("xover").convertFrom0to1 (0.5f), 72.5f);
    // 19 + 81 * 0.25 gives 39.25, which the 0.1 step counted from 19 takes up to 39.3.
    EXPECT_FLOAT_EQ (param ("lowCut").convertFrom0to1 (0.5f), 39.3f);
    // No skew here: 0.123456 of 0 to 10 is 1.23456, and the 0.01 step leaves 1.23.
    EXPECT_FLOAT_EQ (param ("squeeze").convertFrom0to1 (0.123456f), 1.23f);
}

TEST_F (Parameters, ChoicesShowTheirItems)
{
    // The first three checks read the untouched defaults, index 0 in each choice.
    EXPECT_EQ (param ("ompfFocus").getCurrentValueAsText(), "45 Hz");
    EXPECT_EQ (param ("pumSync").getCurrentValueAsText(), "1/4");
    EXPECT_EQ (param ("gritColor").getCurrentValueAsText(), "Tape");
    // A choice's plain value is its item index, so 2 picks the third item.
    setPlain ("gritColor", 2);
    EXPECT_EQ (param ("gritColor").getCurrentValueAsText(), "Overdrive");
    // The answer is normalised, not an index: "1/16" is item 2 in a range of 0 to 2, hence 1.0.
    EXPECT_FLOAT_EQ (param ("pumSync").getValueForText ("1/16"), 1.0f);
}

TEST_F (Parameters, DecimalRangesSnapToTenthsAndClamp)
{
    for (auto id : { "inputTrim", "bodyLevel", "neckLevel", "master", "bodyTone", "neckTone" })
    {
        SCOPED_TRACE (id);
        const auto& r = param (id).getNormalisableRange();
        // These ranges report an interval of 0, so the rounding to tenths has to come from the
        // range's own snapping, not from JUCE's interval step.
        EXPECT_FLOAT_EQ (r.snapToLegalValue (2.46f), 2.5f);
        EXPECT_FLOAT_EQ (r.snapToLegalValue (-3.04f), -3.0f);
        EXPECT_FLOAT_EQ (r.snapToLegalValue (1000.0f), r.end);
        EXPECT_FLOAT_EQ (r.snapToLegalValue (-1000.0f), r.start);
        // The same rounding must hold on the host route, where the value goes to 0 to 1 and back
        // before it is stored.
        setPlain (id, 2.46f);
        EXPECT_FLOAT_EQ (plain (id), 2.5f);
    }
}

TEST_F (Parameters, DisplayTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* expected;
    };
    // Covers the edges of each format. A small negative such as -0.04 must show as 0.0 without a
    // minus sign, and only the tone controls put a plus before positive values. The crossover
    // shows whole hertz, so 99.5 reads 100. Low Cut still reads Off at 19.5 but 20 Hz at 19.6.
    const Case cases[] = {
        { "bodyLevel", 6.0f, "6.0 dB" },        { "bodyLevel", -12.5f, "-12.5 dB" },
        { "master", -0.04f, "0.0 dB" },          { "inputTrim", -24.0f, "-24.0 dB" },
        { "bodyTone", 0.1f, "+0.1 dB" },         { "bodyTone", 0.0f, "0.0 dB" },
        { "neckTone", -6.0f, "-6.0 dB" },        { "neckTone", -0.04f, "0.0 dB" },
        { "xover", 99.5f, "100 Hz" },            { "xover", 30.0f, "30 Hz" },
        { "pum", 70.0f, "70 %" },                { "mix", 100.0f, "100.0 %" },
        { "mix", 37.25f, "37.3 %" },             { "squeeze", 2.5f, "2.5" },
        { "crushOut", 5.0f, "5.0" },             { "lowCut", 19.0f, "Off" },
        { "lowCut", 19.5f, "Off" },              { "lowCut", 19.6f, "20 Hz" },
        { "lowCut", 45.0f, "45 Hz" },            { "bodyMute", 0.7f, "On" },
        { "bodyMute", 0.4f, "Off" },             { "link", 0.5f, "On" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.value));
        // Texts are made from the plain value the host would see after normalising, so compare through the text function.
        auto& p = param (c.id);
        // A toggle's plain value already lies in 0 to 1, so it goes in as it is; any other
        // parameter's value has to be normalised first.
        const auto shown = dynamic_cast<norvask::ToggleParameter*> (&p) != nullptr ? p.getText (c.value, 0)
                                                                                    : p.getText (p.convertTo0to1 (c.value), 0);
        EXPECT_EQ (shown, c.expected);
    }
}

TEST_F (Parameters, TextToValue)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expectedPlain;
    };
    // Text without a number counts as 0 and is then clamped: "abc" gives the crossover its minimum
    // of 30, while bodyLevel accepts 0 itself. Toggles take "on" in any case, or a number from 0.5
    // up. Leading spaces are skipped before a number but not before the word, so "  0.7" is on and
    // " on" is off.
    const Case cases[] = {
        { "lowCut", "  OFF  ", 19.0f }, { "lowCut", "off", 19.0f }, { "lowCut", "45", 45.0f },
        { "lowCut", "12", 19.0f },      { "lowCut", "45 Hz", 45.0f }, { "lowCut", "", 19.0f },
        { "xover", "abc", 30.0f },      { "xover", "120", 120.0f },   { "bodyLevel", "-3.04", -3.0f },
        { "bodyLevel", "", 0.0f },      { "mix", "250", 100.0f },     { "squeeze", "3.333", 3.33f },
        { "link", "On", 1.0f },         { "link", "oN", 1.0f },       { "link", "0.5", 1.0f },
        { "link", "Off", 0.0f },        { "link", "yes", 0.0f },      { "link", "", 0.0f },
        { "link", " on", 0.0f },        { "link", "0.49", 0.0f },     { "link", "  0.7", 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " '" + c.text + "'");
        auto& p = param (c.id);
        // Parsing answers in 0 to 1, so the result is turned back into plain units before
        // comparing.
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (c.text)), c.expectedPlain);
    }
}

// A typed exponent past any integer's range reads as one just past the double range does: it never wraps
// round to a small one (1e4294967297 as 10).
TEST_F (Parameters, HugeExponentsInTypedValuesSaturate)
{
    // Each exponent lies near 2^32, where a 32-bit wrap would give a harmless-looking number:
    // 4294967297 becomes 1, 4294967296 becomes 0, and -4294967295 becomes 1, turning 2e-4294967295
    // into 20.
    const std::pair<const char*, const char*> sameAs[] = {
        { "1e4294967297", "1e400" }, { "2e-4294967295", "2e-400" }, { "1e4294967295", "1e400" }, { "-3e4294967296 dB", "-1e400" },
    };
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            for (const auto& [huge, beyond] : sameAs)
            {
                SCOPED_TRACE (ranged->paramID + " '" + huge + "'");
                // The two texts are compared with each other because the value they end at differs
                // from one parameter to the next.
                EXPECT_EQ (ranged->getValueForText (huge), ranged->getValueForText (beyond));
            }
}

TEST_F (Parameters, ToggleKeepsValueAndClamps)
{
    auto& t = param ("bodySolo");
    struct Case { float in, held; const char* text; };
    // The held value is clamped to 0 to 1 but never rounded to a switch position; only the text
    // decides, turning On at exactly 0.5.
    const Case cases[] = { { 0.7f, 0.7f, "On" }, { 0.4f, 0.4f, "Off" }, { -1.0f, 0.0f, "Off" }, { 2.0f, 1.0f, "On" }, { 0.5f, 0.5f, "On" } };
    for (const auto& c : cases)
    {
        t.setValue (c.in);
        EXPECT_FLOAT_EQ (t.getValue(), c.held);
        EXPECT_EQ (t.getCurrentValueAsText(), c.text);
    }
    EXPECT_EQ (t.getText (std::numeric_limits<float>::quiet_NaN(), 0), "Off");
}

// A non-finite value from a host must not reach the audio: every parameter falls back to its default.
TEST_F (Parameters, NonFiniteHostValuesReadAsDefault)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& row : kTable)
    {
        SCOPED_TRACE (row.id);
        auto& p = param (row.id);
        // Moves away from the default first. If the NaN were merely ignored, xover would stay at
        // 200 and fail against 100.
        p.setValueNotifyingHost (p.convertTo0to1 (row.end));
        p.setValueNotifyingHost (nan);
        EXPECT_TRUE (std::isfinite (plain (row.id)));
        EXPECT_FLOAT_EQ (plain (row.id), row.def);
        EXPECT_TRUE (std::isfinite (p.getValue()));
    }
    auto& t = param ("link");
    // Infinity isn't clamped to 1 as 2.0 is; it counts as invalid and gives the default. Plain
    // setValue is used, so the parameter itself must catch it without any listener.
    t.setValue (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (t.getValue(), 0.0f);
}

// "bypass" is read through JUCE's boolean API (get, operator=) as well as getValue and the plain value the
// engine uses: every reader must see the same state, whichever way it was written, and NaN must fall back.
TEST_F (Parameters, BypassHasOneValueForEveryReader)
{
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (&param ("bypass"));
    ASSERT_NE (bypass, nullptr);
    // AudioParameterBool makes getValue and setValue private, so the host's calls have to go
    // through the base class.
    juce::AudioProcessorParameter& host = *bypass;

    struct Heard : juce::AudioProcessorParameter::Listener
    {
        std::vector<float> values;
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    } heard;
    // The listener is a local and dies before the fixture's processor, so it must be removed again
    // at the end of the test.
    bypass->addListener (&heard);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step
    {
        const char* what;
        std::function<void()> write;
        bool on;
        bool hostHears; // the write reaches parameter listeners (hosts, attachments)
    };
    // The steps run in order on one parameter, each starting from the state the last one left.
    // "assign true again" is silent because the value is already true, while "assign true after
    // NaN" must be heard, since the NaN switched bypass off.
    const Step steps[] = {
        { "setValueNotifyingHost (1)", [&] { host.setValueNotifyingHost (1.0f); }, true, true },
        { "assign false", [&] { *bypass = false; }, false, true },
        { "assign true", [&] { *bypass = true; }, true, true },
        { "assign true again", [&] { *bypass = true; }, true, false },
        { "NaN through setValueNotifyingHost", [&] { host.setValueNotifyingHost (nan); }, false, true },
        { "1 as JUCE's VST3 wrapper sets it", [&] { host.setValue (1.0f); host.sendValueChangedMessageToListeners (1.0f); }, true, true },
        { "NaN as JUCE's VST3 wrapper sets it", [&] { host.setValue (nan); host.sendValueChangedMessageToListeners (nan); }, false, true },
        { "assign true after NaN", [&] { *bypass = true; }, true, true },
        { "infinity", [&] { host.setValueNotifyingHost (std::numeric_limits<float>::infinity()); }, false, true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        heard.values.clear();
        s.write();
        const float v = s.on ? 1.0f : 0.0f;
        EXPECT_EQ (bypass->get(), s.on);
        EXPECT_EQ ((bool) *bypass, s.on);
        EXPECT_FLOAT_EQ (host.getValue(), v);
        EXPECT_FLOAT_EQ (plain ("bypass"), v);
        EXPECT_EQ (host.getCurrentValueAsText(), s.on ? "On" : "Off");
        // Only whether listeners were called is checked, not what they were given: the VST3-style
        // NaN step hands them the NaN itself.
        EXPECT_EQ (! heard.values.empty(), s.hostHears);
    }
    bypass->removeListener (&heard);
}
