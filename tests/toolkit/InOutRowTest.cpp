/*
 * Exercises a fader row with its value box and two level meters, and a segment control that
 * answers tooltip queries. Levels are written straight into a StereoLevel, the meters' timer
 * callbacks are called by hand, and the row then builds its reading from the two meters' peakDb.
 * The attach test binds the row to a TestProcessor and compares the events that a GestureLog has
 * recorded. The rendering test ticks the meters before taking the image, because their bars
 * approach a new level over several ticks.
 */
#include <gtest/gtest.h>
#include "engine/StereoLevel.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/surface/InOutPanel.h"
#include "toolkit/ui/Switches.h"
#include "TestArtefacts.h"
#include "ToolkitTestSupport.h"

using norvask::surface::InOutPanel;
using namespace norvask::test;

namespace
{
// Peak readings use U+2212, while formatFader writes an ASCII hyphen, so the two kinds of expected
// text are not interchangeable.
const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);
}

TEST (InOutRow, FaderTextDropsTheSignOfZero)
{
    struct Case { double value; juce::String text; };
    const Case cases[] = {
        { 0.0, "0.0" }, { 0.04, "0.0" }, { -0.02, "0.0" }, { 0.05, "0.1" }, { 0.07, "+0.1" },
        { 6.0, "+6.0" }, { -3.5, "-3.5" }, { 12.0, "+12.0" }, { -24.0, "-24.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (InOutPanel::Row::formatFader (c.value), c.text) << c.value;
}

// The louder channel decides the reading, so -100 and 0 give 0.0. From -99 dB down the text is
// minus infinity, and that is decided before rounding: -98.96 still prints as 99.0 with a minus.
TEST (InOutRow, PeakReadingUsesTheTrueMinusAndInf)
{
    struct Case { float left, right; juce::String text; };
    const Case cases[] = {
        { -100.0f, -100.0f, minus + "inf" }, { -99.0f, -100.0f, minus + "inf" },
        { -98.96f, -100.0f, minus + "99.0" }, { -12.34f, -40.0f, minus + "12.3" },
        { -100.0f, 0.0f, "0.0" }, { -0.04f, -50.0f, "0.0" }, { -50.0f, 0.3f, "+0.3" },
    };
    norvask::StereoLevel level;
    InOutPanel::Row row ("IN", level);
    for (const auto& c : cases)
    {
        row.meterL.peakDb = c.left;
        row.meterR.peakDb = c.right;
        EXPECT_EQ (row.getPeakReading(), c.text) << c.left << " / " << c.right;
    }
}

TEST (InOutRow, BuiltWhileAudioRunsShowsOnlyLaterPeaks)
{
    norvask::StereoLevel level;
    level.peakL = 0.9f;
    level.peakR = 0.8f;
    // Building the row empties both peaks, so a maximum gathered before the meters existed does
    // not appear as the first reading.
    InOutPanel::Row row ("OUT", level);
    EXPECT_EQ (level.peakL.load(), 0.0f);
    EXPECT_EQ (level.peakR.load(), 0.0f);
    EXPECT_TRUE (row.meterL.consumePeak && row.meterR.consumePeak);
    bool self = true, children = true;
    row.meterL.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);

    // Just the right channel is raised, so the reading must prefer it to the silent left one: 20 *
    // log10 (0.5) is -6.02 dB.
    norvask::StereoLevel::raisePeak (level.peakR, 0.5f);
    row.meterL.timerCallback();
    row.meterR.timerCallback();
    EXPECT_EQ (row.getPeakReading(), minus + "6.0");
    EXPECT_EQ (row.valueBox.suffix, "dB");
    EXPECT_TRUE (row.valueBox.alignRight);
    EXPECT_FALSE (row.valueBox.inset);
}

TEST (InOutRow, AttachBindsTextResetAndCentreZero)
{
    TestProcessor processor;
    GestureLog log (processor);
    norvask::StereoLevel level;
    InOutPanel::Row row ("IN", level);
    row.attach (processor.state, "trim");

    EXPECT_EQ (row.fader.getTextFromValue (0.0), "0.0");
    EXPECT_EQ (row.valueBox.valueText(), "0.0");
    EXPECT_TRUE (row.fader.centreZero);
    // centreZero puts 0 dB at half the fader's length, although the parameter's normalised value
    // for 0 dB is 0.667, as the gesture below shows.
    EXPECT_DOUBLE_EQ (row.fader.valueToProportionOfLength (0.0), 0.5);
    EXPECT_TRUE (row.fader.isDoubleClickReturnEnabled());
    EXPECT_EQ (row.fader.getDoubleClickReturnValue(), 0.0);

    // Alt-click returns the trim to 0 dB as one gesture.
    processor.param ("trim").setValueNotifyingHost (processor.param ("trim").convertTo0to1 (-6.0f));
    log.events.clear();
    row.fader.setSize (200, 34);
    // x = 20 is near the left end of the track, so 0 dB can come from the reset but not from the
    // click position.
    row.fader.mouseDown (mouseAt (row.fader, { 20.0f, 17.0f }, juce::ModifierKeys::altModifier));
    EXPECT_EQ (log.events, gesture ("trim", "0.667"));
    EXPECT_EQ (row.valueBox.valueText(), "0.0");

    // An ID the state does not hold leaves the fader unbound but still formatted.
    InOutPanel::Row loose ("OUT", level);
    loose.attach (processor.state, "missing");
    EXPECT_EQ (loose.attachment, nullptr);
    // Without an attachment no parameter supplies the range, so the test sets one first.
    loose.fader.setRange (-24.0, 12.0);
    loose.fader.setValue (0.07);
    EXPECT_EQ (loose.valueBox.valueText(), "+0.1");
}

TEST (InOutRow, RendersFaderBoxAndMeters)
{
    NorvaskLookAndFeel lf;
    TestProcessor processor;
    norvask::StereoLevel level;
    InOutPanel::Row row ("IN", level);
    row.attach (processor.state, "trim");

    juce::Component strip;
    strip.setLookAndFeel (&lf);
    strip.setSize (300, 60);
    for (auto* c : std::initializer_list<juce::Component*> { &row.fader, &row.valueBox, &row.meterL, &row.meterR })
        strip.addAndMakeVisible (c);
    row.fader.setBounds (0, 0, 200, 34);
    row.valueBox.setBounds (210, 8, 80, 18);
    row.meterL.setBounds (0, 40, 300, 6);
    row.meterR.setBounds (0, 50, 300, 6);

    level.rmsL = 1.0f;
    level.rmsR = 0.1f;
    // Forty ticks let the bars settle. An rms of 1.0 is 0 dB and 0.1 is -20 dB, on a scale from
    // -60 to +6 dB.
    for (int i = 0; i < 40; ++i)
    {
        row.meterL.timerCallback();
        row.meterR.timerCallback();
    }
    const auto image = render (strip);
    keepPng (image, "inout-row");

    // Thumb line at 0 dB: the middle of the 10..190 travel, in amber.
    EXPECT_TRUE (near (image.getPixelAt (100, 10), norvask::amber, 6)) << hex (image.getPixelAt (100, 10));
    // Left meter reaches 60/66 of its width, the right one -20 dB (40/66).
    EXPECT_FALSE (near (image.getPixelAt (261, 43), norvask::display, 8));
    EXPECT_TRUE (near (image.getPixelAt (281, 43), norvask::display, 8));
    EXPECT_FALSE (near (image.getPixelAt (169, 53), norvask::display, 8));
    EXPECT_TRUE (near (image.getPixelAt (189, 53), norvask::display, 8));
    strip.setLookAndFeel (nullptr);
}

TEST (SegmentTips, TipFollowsTheMouseSegment)
{
    TestProcessor processor;
    norvask::surface::SegmentTips<norvask::ui::SegmentedControl> control (processor.param ("mode"),
                                                                          juce::StringArray { "A", "B", "C" }, norvask::amber);
    control.setSize (120, 20);
    EXPECT_EQ (control.tipAt (50), ""); // no tips yet

    control.tips = { "first", "second", "third" };
    struct Case { int x; const char* tip; };
    // 120 px over three segments is 40 px each, so 39 and 40 lie on either side of a boundary.
    // Positions outside the control clamp to the end segments.
    for (const auto c : { Case { -30, "first" }, Case { 0, "first" }, Case { 39, "first" }, Case { 40, "second" },
                          Case { 79, "second" }, Case { 80, "third" }, Case { 500, "third" } })
        EXPECT_EQ (control.tipAt (c.x), c.tip) << c.x;

    control.setSize (0, 20);
    EXPECT_EQ (control.tipAt (10), "");
}
