/*
 * Checks the bar's geometry, click reporting and painting without opening a window. Layout is read
 * from the bar's fields and child bounds after setSize, clicks are triggered and then delivered by
 * pumping messages, and colours are sampled from an offscreen render. The pixel checks rely on the
 * full layout at 1180 px, where the preset area ends at 680 and the A button starts at 1040.
 */
#include <gtest/gtest.h>
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/Palette.h"
#include "toolkit/surface/ProTopBar.h"
#include "toolkit/ui/Fonts.h"
#include "TestArtefacts.h"
#include "ToolkitTestSupport.h"

using norvask::surface::ProTopBar;
using namespace norvask::test;

namespace
{
const juce::String subtitle = "BASS ENHANCER & SHAPER";

float wordmarkWidth() { return norvask::ui::trackedWidth (norvask::ui::sansFont (11.8f), "NORVASK DSP", 3.2f); }
} // namespace

TEST (ProTopBar, FullAndCompactLayouts)
{
    // The narrowest full-layout bar whose preset area still fits the wordmark, and the same with less room.
    const auto roomFor = [] (int extra) { return 140 + 408 + (int) std::ceil (wordmarkWidth()) + 32 + extra; };

    // In the full layout the preset area starts at 440 and the A button at width - 140, so roomFor
    // (extra) leaves the wordmark's width plus extra between them. An extra of 252 has 52 px to
    // spare beyond a 200 px area and the wordmark shows; 222 has only 22 and it goes. Compact rows
    // carry areaWidth 0 because their area is worked out from the title.
    struct Case { const char* name; juce::String title; int width; bool compact; int areaWidth; bool wordmark; };
    const Case cases[] = {
        { "design width", "ORVEL", 1180, false, 240, true },
        { "area shrinks, wordmark stays", "ORVEL", roomFor (232 + 20), false, 200, true },
        { "no room for the wordmark", "ORVEL", roomFor (232 - 10), false, 200, false },
        { "long title goes compact", "THE EXCEEDINGLY LONG PRODUCT TITLE WORD", 1180, true, 0, false },
        { "narrow bar goes compact", "ORVEL", 820, true, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProTopBar bar (c.title, subtitle);
        bar.setSize (c.width, 56);
        const auto W = c.width;

        EXPECT_EQ (bar.showWordmark, c.wordmark);
        EXPECT_EQ (bar.showSubtitle, ! c.compact);
        EXPECT_EQ (bar.logoX, c.compact ? 12.0f : 16.0f);
        EXPECT_EQ (bar.titleX, c.compact ? 46.0f : 56.0f);
        EXPECT_EQ (bar.powerButton.getBounds(), c.compact ? juce::Rectangle<int> (W - 54, 14, 44, 28) : juce::Rectangle<int> (W - 68, 14, 52, 28));
        EXPECT_EQ (bar.aButton.getBounds(), c.compact ? juce::Rectangle<int> (W - 108, 14, 18, 28) : juce::Rectangle<int> (W - 140, 14, 24, 28));

        const auto pa = bar.presetArea;
        if (c.compact)
        {
            const auto tw = norvask::ui::trackedWidth (norvask::ui::sansFont (18.0f), c.title, 5.4f);
            // The title starts at 46, so r is its right edge. The area begins 8 px after it and,
            // unless the 48 px floor applies, ends 6 px before the A button: at width 820 it ends
            // at 706 and the button starts at 712.
            const auto r = juce::roundToInt (tw + 46.0f);
            EXPECT_EQ (pa, juce::Rectangle<int> (r + 8, 14, std::max (W - 108 - r - 14, 48), 28));
            EXPECT_EQ (bar.prevButton.getBounds(), juce::Rectangle<int> (pa.getX(), 14, 16, 28));
            EXPECT_EQ (bar.nextButton.getBounds(), juce::Rectangle<int> (pa.getRight() - 16, 14, 16, 28));
        }
        else
        {
            EXPECT_EQ (pa, juce::Rectangle<int> (440, 14, c.areaWidth, 28));
            // The preset button leaves 28 px at each end of the area for the arrows: with a 240 px
            // area it spans 468 to 652, where the next arrow begins.
            EXPECT_EQ (bar.presetButton.getBounds(), juce::Rectangle<int> (468, 14, c.areaWidth - 56, 28));
            EXPECT_EQ (bar.nextButton.getBounds(), juce::Rectangle<int> (440 + c.areaWidth - 28, 14, 28, 28));
        }
    }
}

TEST (ProTopBar, EachButtonReportsItsClick)
{
    ProTopBar bar ("ORVEL", subtitle);
    std::vector<std::string> log;
    bar.onPrev = [&] { log.push_back ("prev"); };
    bar.onNext = [&] { log.push_back ("next"); };
    bar.onPresetMenu = [&] { log.push_back ("menu"); };
    bar.onHelp = [&] { log.push_back ("help"); };
    bar.onCompare = [&] (int slot) { log.push_back ("compare " + std::to_string (slot)); };
    bar.onPower = [&] (bool on) { log.push_back (on ? "power on" : "power off"); };

    struct Case { juce::Button* button; const char* title; std::vector<std::string> expected; };
    const Case cases[] = {
        { &bar.prevButton, "Previous preset", { "prev" } },
        { &bar.presetButton, "Preset", { "menu" } },
        { &bar.nextButton, "Next preset", { "next" } },
        { &bar.aButton, "Setting A", { "compare 0" } },
        { &bar.bButton, "Setting B", { "compare 1" } },
        { &bar.helpButton, "Help", { "help" } },
        { &bar.powerButton, "Power", { "power off" } }, // starts on, the click flips it first
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        log.clear();
        // triggerClick only posts the click, so the log stays empty until pumpMessages delivers
        // it.
        c.button->triggerClick();
        pumpMessages();
        EXPECT_EQ (log, c.expected);
        EXPECT_EQ (c.button->getTitle(), c.title);
        EXPECT_FALSE (c.button->getWantsKeyboardFocus());
    }
    EXPECT_FALSE (bar.aButton.getToggleState()); // the owner sets compare states

    // Without callbacks a click does nothing but flip the power button.
    ProTopBar bare ("ORVEL", subtitle);
    EXPECT_TRUE (bare.powerButton.getToggleState());
    for (auto* b : { &bare.prevButton, &bare.aButton, &bare.powerButton })
        b->triggerClick();
    pumpMessages();
    EXPECT_FALSE (bare.powerButton.getToggleState());
}

TEST (ProTopBar, RendersLogoWordmarkAndToggledStates)
{
    NorvaskLookAndFeel lf;
    ProTopBar bar ("ORVEL", subtitle);
    bar.setLookAndFeel (&lf);
    bar.setSize (1180, 56);
    bar.presetButton.setButtonText ("Deep Sub");
    bar.aButton.setToggleState (true, juce::dontSendNotification);
    bar.helpButton.setToggleState (true, juce::dontSendNotification);
    const auto on = render (bar);
    keepPng (on, "topbar-full");

    // The pixel checks below read the earlier image, taken at 1180 px with power on; this second
    // one is only kept for viewing.
    bar.powerButton.setToggleState (false, juce::dontSendNotification);
    bar.setSize (700, 56);
    keepPng (render (bar), "topbar-compact-power-off");

    // The points follow from the full layout: the A button spans 1040 to 1064, so 1052 is its
    // centre, and the power button starts at 1112. The bar face is a vertical blend sampled at row
    // 50 of 56, where red has gone from 42 most of the way to 31, about 32.
    struct Case { const char* what; juce::Point<int> at; juce::Colour colour; bool expected; };
    const Case cases[] = {
        { "logo diamond", { 30, 28 }, norvask::amber, true },
        { "A underline", { 1052, 40 }, norvask::amber, true },
        { "no underline under help", { 1100, 40 }, norvask::amber, false },
        { "power LED", { 1112 + 9, 28 }, norvask::amber, true },
        { "preset well", { 445, 35 }, juce::Colour (0xff0f1216), true },
        { "bar face", { 420, 50 }, juce::Colour (0xff2a3038).interpolatedWith (juce::Colour (0xff1f2329), 50.0f / 56.0f), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (near (on.getPixelAt (c.at.x, c.at.y), c.colour, 4), c.expected) << c.what << ": " << hex (on.getPixelAt (c.at.x, c.at.y));

    // The wordmark lies between the preset area and the A button: some amber there.
    bool amberInWordmark = false;
    // Scans from just past the preset area's end at 680 up to the A button at 1040 and stops at
    // the first hit. The wide tolerance of 30 lets antialiased letter strokes count as amber.
    for (int x = 681; x < 1040 && ! amberInWordmark; ++x)
        for (int y = 20; y < 36 && ! amberInWordmark; ++y)
            amberInWordmark = near (on.getPixelAt (x, y), norvask::amber, 30);
    EXPECT_TRUE (amberInWordmark);
    bar.setLookAndFeel (nullptr);
}
