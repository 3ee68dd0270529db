/*
 * Drives the level meter, the segmented selector and the LED-style buttons without waiting for a
 * running timer. Meter tests store readings in a StereoLevel, call timerCallback once per
 * simulated tick and check levelDb and peakDb, while the meter's render test sets those two fields
 * directly. One test raises peaks from a second thread while the meter takes them. Control tests
 * click on a component and compare the recorded parameter gestures. Clicks and parameter changes
 * that travel through the message queue need pumpMessages before their result can be checked.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include "engine/StereoLevel.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/BarMeter.h"
#include "toolkit/ui/Fonts.h"
#include "toolkit/ui/Switches.h"
#include "TestArtefacts.h"
#include "ToolkitTestSupport.h"

using norvask::ui::BarMeter;
using norvask::ui::LedButton;
using namespace norvask::test;

// A tick closes 70 % of the gap when rising and 11 % when falling, with silence at -100 dB. From
// -40 to -20 dB the gap is 20, so one tick adds 14 and gives -26. Negative and NaN readings are
// treated as silence, so a NaN does not stick in levelDb and spoil later ticks.
TEST (BarMeter, LevelRisesFastAndFallsSlowly)
{
    struct Case { const char* name; float reading; float startDb; float afterOneTick; };
    const Case cases[] = {
        { "silence to 0 dB covers 70 %", 1.0f, -100.0f, -30.0f },
        { "0 dB to silence loses 11 %", 0.0f, 0.0f, -11.0f },
        { "negative reading is silence", -0.5f, 0.0f, -11.0f },
        { "NaN reading is silence", std::nanf (""), 0.0f, -11.0f },
        { "-20 dB from -40 dB", 0.1f, -40.0f, -26.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        norvask::StereoLevel level;
        BarMeter meter (level.rmsL, level.peakL);
        level.rmsL = c.reading;
        meter.levelDb = c.startDb;
        meter.timerCallback();
        EXPECT_NEAR (meter.levelDb, c.afterOneTick, 1e-3);
    }

    norvask::StereoLevel level;
    BarMeter meter (level.rmsL, level.peakL);
    level.rmsL = 1.0f;
    for (int i = 0; i < 60; ++i)
        meter.timerCallback();
    EXPECT_NEAR (meter.levelDb, 0.0f, 1e-3);
    // The scale covers 66 dB from -60 to +6, which puts 0 dB at 60/66 of the width.
    EXPECT_NEAR (BarMeter::positionOf (meter.levelDb), 60.0f / 66.0f, 1e-5);
}

TEST (BarMeter, HeldPeakFallsElevenDbPerSecondAndJumpsUp)
{
    norvask::StereoLevel level;
    BarMeter meter (level.rmsL, level.peakL);
    // With consumePeak set, the meter swaps the shared peak for zero, so a peak is picked up once
    // and the held value can then fall.
    meter.consumePeak = true;

    norvask::StereoLevel::raisePeak (level.peakL, 1.0f);
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.peakDb, 0.0f);
    EXPECT_EQ (level.peakL.load(), 0.0f); // taken by exchange

    // Thirty ticks stand for one second, so each lowers the held peak by 11/30 dB.
    for (int i = 0; i < 30; ++i)
        meter.timerCallback();
    EXPECT_NEAR (meter.peakDb, -11.0f, 1e-3);

    norvask::StereoLevel::raisePeak (level.peakL, 0.5f);
    meter.timerCallback();
    EXPECT_NEAR (meter.peakDb, -6.0206f, 1e-3);

    int ticks = 0;
    // Falling from -6.02 to -60 dB takes 53.98 / (11/30), rounded up to 148 ticks or 4.93 s. The
    // limit of 1000 ends the loop if the peak stops falling.
    while (meter.peakDb > -60.0f && ticks < 1000)
    {
        meter.timerCallback();
        ++ticks;
    }
    EXPECT_NEAR (ticks / 30.0, 54.0 / 11.0, 0.05); // about 4.9 s from -6 dB
}

TEST (BarMeter, PeakProtocolWithAndWithoutExchange)
{
    for (const bool consume : { false, true })
    {
        SCOPED_TRACE (consume ? "exchange" : "load");
        norvask::StereoLevel level;
        BarMeter meter (level.rmsR, level.peakR);
        meter.consumePeak = consume;

        norvask::StereoLevel::raisePeak (level.peakR, 0.5f);
        norvask::StereoLevel::raisePeak (level.peakR, 0.25f); // lower values never lower the maximum
        for (int i = 0; i < 30; ++i)
            meter.timerCallback();

        // Loading keeps showing the writer's maximum; exchanging lets it fall once the writer is quiet.
        EXPECT_EQ (level.peakR.load(), consume ? 0.0f : 0.5f);
        // When exchanging, the first tick picks up the peak and the other 29 lower it by 29 *
        // 11/30 = 10.63 dB, to about -16.65 dB. With a plain load each tick finds 0.5 again and
        // the reading stays at -6.02 dB.
        EXPECT_NEAR (meter.peakDb, consume ? -6.0206f - 29.0f * 11.0f / 30.0f : -6.0206f, 1e-3);
    }
}

// Reading and clearing the peak must be one atomic step: a value raised between a separate load
// and store would be wiped before the meter saw it.
TEST (BarMeter, NoPeakIsLostWhileTheWriterRuns)
{
    norvask::StereoLevel level;
    BarMeter meter (level.rmsL, level.peakL);
    meter.consumePeak = true;

    std::atomic<bool> done { false };
    std::thread writer ([&]
    {
        juce::Random random (7);
        for (int block = 0; block < 4000; ++block)
        {
            norvask::StereoLevel::raisePeak (level.peakL, 0.01f + 0.1f * random.nextFloat());
            // The other values stay between 0.01 and 0.11, so a maximum of 0 dB can come only from
            // this spike.
            if (block == 2345)
                norvask::StereoLevel::raisePeak (level.peakL, 1.0f); // one spike
            // The pauses stretch the writer's run so that the reader's ticks fall between its
            // writes.
            if (block % 64 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        done = true;
    });

    float loudest = -100.0f;
    while (! done)
    {
        meter.timerCallback();
        loudest = std::max (loudest, meter.peakDb);
    }
    writer.join();
    // The loop can end with a peak still waiting, so one more tick after the join collects it.
    meter.timerCallback();
    loudest = std::max (loudest, meter.peakDb);
    EXPECT_FLOAT_EQ (loudest, 0.0f);
}

TEST (BarMeter, RendersBarGradientScaleAndPeakTick)
{
    NorvaskLookAndFeel lf;
    norvask::StereoLevel level;
    BarMeter meter (level.rmsL, level.peakL);
    meter.setLookAndFeel (&lf);
    // 132 px over 66 dB gives 2 px per dB, so 0 dB sits at x = 120 and the two-pixel peak tick
    // covers 119 and 120.
    meter.setSize (132, 8);
    meter.consumePeak = true;

    struct Case { const char* name; float levelDb; float peakDb; std::vector<std::pair<int, juce::Colour>> pixels; };
    // A peak of +10 dB lies beyond the +6 dB end and is held inside at 129 and 130, while -59.5 dB
    // works out at 1 px and covers 1 and 2. A peak of 0 dB is red, but -0.37 dB still uses the
    // text colour.
    const Case cases[] = {
        { "silent: background only", -100.0f, -100.0f,
          { { 21, norvask::display }, { 101, norvask::display }, { 125, norvask::display } } },
        { "0 dB bar with a red peak", 0.0f, 0.0f,
          { { 1, juce::Colour (0xff1d7a44) },                                    // low end of the gradient
            { 125, norvask::display },                                           // past the bar
            { 119, norvask::red }, { 120, norvask::red } } },
        { "peak just below 0 dB is drawn in the text colour", -100.0f, -0.37f,
          { { 119, norvask::text } } },
        { "peak above the scale sits inside the right edge", -100.0f, 10.0f,
          { { 129, norvask::red }, { 130, norvask::red }, { 128, norvask::display } } },
        { "peak left of 2 px is drawn at x = 1", -100.0f, -59.5f,
          { { 1, norvask::text }, { 2, norvask::text } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        meter.levelDb = c.levelDb;
        meter.peakDb = c.peakDb;
        const auto image = render (meter);
        keepPng (image, juce::String ("barmeter-") + juce::String (c.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789"));
        for (const auto& [x, colour] : c.pixels)
        {
            // The low-end gradient pixel is painted at 92 % over the display colour.
            const auto expected = c.levelDb > -60.0f && colour == juce::Colour (0xff1d7a44)
                                      ? norvask::display.overlaidWith (colour.withMultipliedAlpha (0.92f)) : colour;
            EXPECT_TRUE (near (image.getPixelAt (x, 4), expected, 4)) << "x " << x << ": " << hex (image.getPixelAt (x, 4));
        }
    }
    meter.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
// log is built from processor, so processor must be declared first: members are constructed in
// declaration order and destroyed in reverse.
struct SegmentFixture : ::testing::Test
{
    TestProcessor processor;
    GestureLog log { processor };
};
} // namespace

TEST_F (SegmentFixture, ClickSendsOneCompleteGestureAndSelectionFollowsTheParameter)
{
    struct Case { const char* name; bool vertical; int start; juce::Point<float> click; std::vector<std::string> events; int selected; };
    // Three segments over 150 px are 50 px each, and index 1 of 0 to 2 is sent as 0.500.
    // Vertically, 20 px give 6.67 px each: 13.4 lies past the boundary at 13.33, but its whole
    // pixel 13 still belongs to the second segment.
    const Case cases[] = {
        { "middle segment", false, 0, { 75.0f, 10.0f }, gesture ("mode", "0.500"), 1 },
        { "last pixel", false, 0, { 149.0f, 10.0f }, gesture ("mode", "1.000"), 2 },
        // The whole-pixel x decides, as for the segment tooltip: 49.6 is pixel 50, the second segment.
        { "half a pixel before a boundary", false, 0, { 49.6f, 10.0f }, gesture ("mode", "0.500"), 1 },
        { "vertical, half a pixel before a boundary", true, 2, { 1.0f, 13.4f }, gesture ("mode", "0.500"), 1 },
        { "left of the control clamps to the first", false, 2, { -20.0f, 10.0f }, gesture ("mode", "0.000"), 0 },
        { "already selected: nothing", false, 1, { 60.0f, 10.0f }, {}, 1 },
        { "vertical ignores x", true, 0, { 140.0f, 3.0f }, {}, 0 },
        { "vertical last segment", true, 0, { 1.0f, 19.0f }, gesture ("mode", "1.000"), 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The parameter is set before the control is built, so the constructor itself has to pick
        // up the current value.
        processor.param ("mode").setValueNotifyingHost (processor.param ("mode").convertTo0to1 ((float) c.start));
        norvask::ui::SegmentedControl control (processor.param ("mode"), { "ONE", "TWO", "THREE" }, norvask::amber);
        control.vertical = c.vertical;
        control.setSize (150, 20);
        EXPECT_EQ (control.selected, c.start);

        log.events.clear();
        control.mouseDown (mouseAt (control, c.click));
        EXPECT_EQ (log.events, c.events);
        EXPECT_EQ (control.selected, c.selected);
    }
}

// The parameter can hold values beyond the last label, so 5 selects index 2 of three labels. With
// no labels a click has no segment to choose and must not start a gesture.
TEST_F (SegmentFixture, SelectionClampsToTheLabelsAndIgnoresClicksWithoutLabels)
{
    auto& wide = processor.param ("wide");
    norvask::ui::SegmentedControl three (wide, { "A", "B", "C" }, norvask::amber);
    norvask::ui::SegmentedControl none (wide, {}, norvask::amber);
    none.setSize (100, 20);

    wide.setValueNotifyingHost (wide.convertTo0to1 (5.0f));
    EXPECT_EQ (three.selected, 2);

    log.events.clear();
    none.mouseDown (mouseAt (none, { 90.0f, 10.0f }));
    EXPECT_TRUE (log.events.empty());

    // A change from another thread reaches the control on the message thread.
    std::thread ([&] { wide.setValueNotifyingHost (wide.convertTo0to1 (1.0f)); }).join();
    // join guarantees that the write has finished, yet the selection is still 2: the change waits
    // in the message queue until pumpMessages delivers it.
    EXPECT_EQ (three.selected, 2);
    pumpMessages();
    EXPECT_EQ (three.selected, 1);
}

TEST_F (SegmentFixture, RendersSelectedSegmentInTheAccent)
{
    NorvaskLookAndFeel lf;
    processor.param ("mode").setValueNotifyingHost (0.5f);
    norvask::ui::SegmentedControl control (processor.param ("mode"), { "1/4", "1/8", "1/16" }, norvask::amber);
    control.setLookAndFeel (&lf);
    control.setSize (150, 22);
    const auto image = render (control);
    keepPng (image, "segmented-middle");

    EXPECT_TRUE (near (image.getPixelAt (75, 3), norvask::amber)) << hex (image.getPixelAt (75, 3));
    EXPECT_TRUE (near (image.getPixelAt (25, 3), norvask::display));
    // The divider at x = 100 straddles two pixels and is drawn over the selected fill.
    EXPECT_TRUE (near (image.getPixelAt (99, 3), norvask::amber.overlaidWith (norvask::line.withAlpha (0.5f)), 6)) << hex (image.getPixelAt (99, 3));
    EXPECT_TRUE (near (image.getPixelAt (125, 3), norvask::display));
    control.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (LedButton, RoleColoursWhenOnAndOff)
{
    NorvaskLookAndFeel lf;
    const auto black = juce::Colours::black;
    struct Case { const char* name; LedButton::Role role; juce::Colour custom; bool on; juce::Colour fill; juce::Colour outline; };
    // When on, the fill is a translucent tint of the role's colour, except for alert, which fills
    // solid red. A toggle with an empty custom colour uses amber; a set one colours the fill and,
    // darkened, the outline, so 0xff5fa8d3 gives 0xff467c9c.
    const Case cases[] = {
        { "mute", LedButton::Role::mute, {}, true, juce::Colour (0x1aff4530), juce::Colour (0x80ff4530) },
        { "solo", LedButton::Role::solo, {}, true, juce::Colour (0x1757d97a), juce::Colour (0x7357d97a) },
        { "alert", LedButton::Role::alert, {}, true, norvask::red, norvask::red },
        { "toggle", LedButton::Role::toggle, {}, true, juce::Colour (0x17f0a63c), norvask::amberDim },
        { "toggle custom", LedButton::Role::toggle, juce::Colour (0xff5fa8d3), true, juce::Colour (0x175fa8d3), juce::Colour (0xff467c9c) },
        { "unknown role paints as toggle", (LedButton::Role) 9, {}, true, juce::Colour (0x17f0a63c), norvask::amberDim },
        { "alert off looks like any off button", LedButton::Role::alert, {}, false, juce::Colour(), norvask::line },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LedButton button ("MUTE", c.role, 9.0f, 3.0f, false);
        button.setLookAndFeel (&lf);
        button.customColour = c.custom;
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setSize (60, 20);
        const auto image = render (button);
        keepPng (image, juce::String ("ledbutton-") + juce::String (c.name).replaceCharacter (' ', '-'));

        // Expected colours are blended in paint order: the fill over black, then the outline over
        // that result.
        const auto fillPixel = black.overlaidWith (c.fill);
        EXPECT_TRUE (near (image.getPixelAt (4, 10), fillPixel)) << hex (image.getPixelAt (4, 10)) << " vs " << hex (fillPixel);
        const auto outlinePixel = fillPixel.overlaidWith (c.outline);
        EXPECT_TRUE (near (image.getPixelAt (30, 0), outlinePixel)) << hex (image.getPixelAt (30, 0)) << " vs " << hex (outlinePixel);
        button.setLookAndFeel (nullptr);
    }
}

TEST (LedButton, LedDotIsAmberWhenOnWhateverTheRole)
{
    NorvaskLookAndFeel lf;
    for (const bool on : { false, true })
    {
        LedButton button ("MONO", LedButton::Role::solo, 9.0f, 3.0f, true);
        button.setLookAndFeel (&lf);
        button.setToggleState (on, juce::dontSendNotification);
        button.setSize (80, 20);
        // Dot and label are centred as one block, 12 px wider than the text, with the dot's centre
        // 3 px in. For a text width of 30, x0 is 40 - 21 = 19 and the sample is taken at x = 22.
        // The font size and tracking used here must match what the button paints with.
        const auto tw = norvask::ui::trackedWidth (norvask::ui::sansFont (9.0f), "MONO", 1.4f);
        const auto x0 = 40.0f - (tw + 12.0f) * 0.5f;
        const auto image = render (button);
        keepPng (image, on ? "ledbutton-led-on" : "ledbutton-led-off");
        const auto centre = image.getPixelAt ((int) (x0 + 3.0f), 10);
        // When on, the glow at alpha 0x59 is drawn over the amber dot.
        const auto expected = on ? norvask::amber.overlaidWith (juce::Colour (0x59f0a63c)) : juce::Colour (0xff333a44);
        EXPECT_TRUE (near (centre, expected, 6)) << hex (centre);
        button.setLookAndFeel (nullptr);
    }
}

// The light is the inverse of the toggle state: amber while the flag is off, the line colour while
// it is on.
TEST (ModuleLed, ClickTogglesBypassAsOneGestureAndRelights)
{
    TestProcessor processor;
    GestureLog log (processor);
    norvask::ui::ModuleLed led;
    led.setSize (14, 14);
    juce::ButtonParameterAttachment attachment (processor.param ("flag"), led);

    EXPECT_EQ (led.getName(), "led");
    EXPECT_EQ (render (led).getPixelAt (7, 7), norvask::amber); // module running

    // triggerClick posts the click as a message, so the state and the log change once pumpMessages
    // has run.
    led.triggerClick();
    pumpMessages();
    EXPECT_EQ (log.events, gesture ("flag", "1.000"));
    EXPECT_TRUE (led.getToggleState());
    const auto bypassed = render (led);
    keepPng (bypassed, "moduleled-bypassed");
    EXPECT_EQ (bypassed.getPixelAt (7, 7), norvask::line);

    log.events.clear();
    led.triggerClick();
    pumpMessages();
    EXPECT_EQ (log.events, gesture ("flag", "0.000"));
    EXPECT_EQ (render (led).getPixelAt (7, 7), norvask::amber);
}
