// The overlay, band fader and GR column against the processor's real parameters: drag mapping,
// gestures a host sees, resets, hit areas, repaint suppression, ballistics and what they paint.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TestArtefacts.h"
#include "ToolkitTestSupport.h"
#include "editor/EditorConstants.h"
#include "editor/gui/BandFader.h"
#include "editor/gui/CrossoverOverlay.h"
#include "editor/gui/GrColumn.h"
#include "engine/PluginProcessor.h"
#include "toolkit/Palette.h"

namespace
{
using orvel::gui::BandFader;
using orvel::gui::CrossoverOverlay;
using orvel::gui::GrColumn;

// Width the overlay is given in its tests. hzAt and centreOf hold only for an overlay this wide,
// so its bounds and these helpers must change together.
constexpr float overlayW = 1060.0f;

// The analyzer's axis, written out independently: pixel x -> Hz.
float hzAt (float x) { return 20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 1.0f, x / overlayW)); }
// The inverse of hzAt, moved to the middle of a pixel so that a 1-pixel line fills one column,
// which (int) centreOf (hz) then names. For 100 Hz: 1060 * ln 5 / ln 1000 = 246.97, rounded to
// 247, gives 247.5. Unlike hzAt it has no limits, so hz must be above zero and a value off the
// axis gives an x off the overlay.
float centreOf (float hz) { return std::round (overlayW * std::log (hz / 20.0f) / std::log (1000.0f)) + 0.5f; }
// Rounds to 0.1 Hz first and limits afterwards, so the result cannot leave lo..hi. A drag from
// 247.5 to 287.5 reads 130.23 Hz on the axis and is expected as 130.2.
float snapTenth (float hz, float lo, float hi) { return juce::jlimit (lo, hi, std::round (hz * 10.0f) / 10.0f); }

juce::MouseEvent mouse (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt,
                        juce::ModifierKeys mods = {}, int clicks = 1)
{
    // The last argument is derived, not passed in: it is true as soon as the pointer is away from
    // its press point, so a press or a click in place gives false.
    return norvask::test::mouseAt (c, at, downAt, mods, clicks, at != downAt);
}

using norvask::test::near;
using norvask::test::render;

// What a host hears from the overlay's four parameters: "begin id", "set id", "end id".
struct HostLog : juce::AudioProcessorParameter::Listener
{
    // Hears events from here on only. Tests set their starting values first and build the log
    // afterwards, or those values would show up as "set" events.
    explicit HostLog (OrvelAudioProcessor& p) : processor (p)
    {
        for (auto* id : { "xover", "lowCut", "bodyTone", "neckTone" })
            processor.apvts.getParameter (id)->addListener (this);
    }
    // Takes the listener off the same four parameters before the log dies; the processor must
    // therefore outlive the log. An id added to one of the two lists belongs in the other as well.
    ~HostLog() override
    {
        for (auto* id : { "xover", "lowCut", "bodyTone", "neckTone" })
            processor.apvts.getParameter (id)->removeListener (this);
    }
    std::string idOf (int index) const
    {
        // The index counts through all the processor's parameters. The cast holds because the log
        // listens only to parameters it got from apvts, which are RangedAudioParameters.
        return static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->getParameterID().toStdString();
    }
    // The value itself is dropped; tests read it back with get(). The log is about order and
    // ownership of the events.
    void parameterValueChanged (int index, float) override { events.push_back ("set " + idOf (index)); }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + idOf (index));
    }

    // Exactly one gesture on id, with only that parameter's values inside it.
    void expectOneGestureOn (const std::string& id) const
    {
        // front() and back() need a non-empty list. The assertion leaves only this helper, so the
        // calling test goes on after a failure.
        ASSERT_GE (events.size(), 2u);
        EXPECT_EQ (events.front(), "begin " + id);
        EXPECT_EQ (events.back(), "end " + id);
        // Looks at everything strictly between the first and last event, so a second begin or end
        // fails as well as another parameter's value. With just begin and end the loop has nothing
        // to check: a gesture that set no value passes.
        for (size_t i = 1; i + 1 < events.size(); ++i)
            EXPECT_EQ (events[i], "set " + id) << "event " << i;
    }

    OrvelAudioProcessor& processor;
    std::vector<std::string> events;
};

// The processor and overlay are new for each test, but a test's own table of cases shares them, so
// each case sets the parameters it depends on.
struct OverlayTest : ::testing::Test
{
    OverlayTest() { overlay.setBounds (0, 0, (int) overlayW, 126); }

    void set (const char* id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        // The parameter takes normalised values, so the plain one is converted first. Listeners
        // are notified just as for a change from the host.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }
    float get (const char* id) const
    {
        auto* p = processor.apvts.getParameter (id);
        // Converts back to plain units, so small rounding differences from the value passed to
        // set() are normal; tests compare with a tolerance.
        return p->convertFrom0to1 (p->getValue());
    }

    // Press at `from`, drag in two steps by dx, release.
    void drag (juce::Point<float> from, float dx, juce::ModifierKeys mods = {})
    {
        // Every event carries the same press point and modifiers, so Alt counts as held until the
        // release. The moves also drift 3 and 5 px downwards, while expected values come from x
        // alone: vertical movement must not matter.
        overlay.mouseDown (mouse (overlay, from, from, mods));
        overlay.mouseDrag (mouse (overlay, from.translated (dx / 2.0f, 3.0f), from, mods));
        overlay.mouseDrag (mouse (overlay, from.translated (dx, 5.0f), from, mods));
        overlay.mouseUp (mouse (overlay, from.translated (dx, 5.0f), from, mods));
    }

    // Declared before the overlay, which is built from it and must be destroyed first.
    OrvelAudioProcessor processor;
    CrossoverOverlay overlay { processor };
};

//==============================================================================
struct DragCase
{
    const char* name;
    float xover, lowCut;
    // True presses on the low-cut handle, false on the crossover line at y 20.
    bool grabLowCut;
    float dx;
    const char* param;
    // In plain Hz, as get() returns it.
    float expected;
};

TEST_F (OverlayTest, DragMapsPixelsThroughTheLogAxisAndClamps)
{
    const auto xAt100 = centreOf (100.0f);   // 247.5
    const auto lowCutAt40 = centreOf (40.0f);  // 106.5
    // The off handle sits at x 7, so a drag of 100 px ends at 107, which is 40.17 Hz and snaps to
    // 40.2. The last two rows straddle the switch-off point: they end at x 6.5 (20.87 Hz, stays on
    // at 20.9) and x 0.5 (20.07 Hz, goes to 19, the off value). With the crossover at 200 Hz, half
    // of it and the top of the low-cut range are both 100 Hz.
    const DragCase cases[] {
        { "crossover right 40 px", 100.0f, 19.0f, false, 40.0f, "xover", snapTenth (hzAt (xAt100 + 40.0f), 30, 200) },
        { "crossover left 60 px", 100.0f, 19.0f, false, -60.0f, "xover", snapTenth (hzAt (xAt100 - 60.0f), 30, 200) },
        { "crossover past left edge", 100.0f, 19.0f, false, -1000.0f, "xover", 30.0f },
        { "crossover past right edge", 100.0f, 19.0f, false, 2000.0f, "xover", 200.0f },
        { "low cut off, dragged on", 100.0f, 19.0f, true, 100.0f, "lowCut", snapTenth (hzAt (107.0f), 19, 100) },
        { "low cut off, dragged left stays off", 100.0f, 19.0f, true, -10.0f, "lowCut", 19.0f },
        { "low cut stops at half the crossover", 100.0f, 19.0f, true, 500.0f, "lowCut", 50.0f },
        { "low cut stops at 100 Hz", 200.0f, 19.0f, true, 800.0f, "lowCut", 100.0f },
        { "low cut on, just above 20.5 Hz", 100.0f, 40.0f, true, 6.5f - lowCutAt40, "lowCut", snapTenth (hzAt (6.5f), 19, 100) },
        { "low cut on, below 20.5 Hz turns off", 100.0f, 40.0f, true, 0.5f - lowCutAt40, "lowCut", 19.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("xover", c.xover);
        set ("lowCut", c.lowCut);
        set ("bodyTone", 0.0f);
        // Read only after the parameters are set, because the handle moves with the low cut and,
        // above half the crossover, with the crossover too.
        const auto handle = overlay.lowCutHandle();
        const auto from = c.grabLowCut ? handle : juce::Point<float> (centreOf (c.xover), 20.0f);
        // Makes sure the press is unambiguous: on the handle for a low-cut case, off it for a
        // crossover case. Otherwise the drag would test the wrong parameter.
        ASSERT_EQ (overlay.isOnLowCutHandle (from), c.grabLowCut);

        HostLog log (processor);
        drag (from, c.dx);
        // Dragged values move in steps of 0.1 Hz, so 0.01 allows for conversion error and still
        // tells neighbouring steps apart.
        EXPECT_NEAR (get (c.param), c.expected, 0.01f);
        log.expectOneGestureOn (c.param);
        // The release must let go of the parameter, or the next case would begin with one still
        // held.
        EXPECT_EQ (overlay.dragParam, nullptr);
    }
}

TEST_F (OverlayTest, AltClickResetsTheGrabbedParameterAndFreezesTheDrag)
{
    struct Case { const char* name; float xover, lowCut; bool onLowCut; const char* param; float expected; };
    const Case cases[] {
        { "crossover", 150.0f, 19.0f, false, "xover", 100.0f },
        { "low cut", 100.0f, 40.0f, true, "lowCut", 19.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("xover", c.xover);
        set ("lowCut", c.lowCut);
        const auto from = c.onLowCut ? overlay.lowCutHandle() : juce::Point<float> (centreOf (c.xover), 60.0f);

        HostLog log (processor);
        // The 80 px of movement is there to be ignored. From 150 Hz it would lead to about 253 Hz,
        // limited to 200, so a drag that was not frozen could not pass for the default of 100.
        drag (from, 80.0f, juce::ModifierKeys::altModifier);
        EXPECT_NEAR (get (c.param), c.expected, 0.01f);
        // The exact list matters: the press resets the value inside its gesture, the two moves add
        // no further "set", and the gesture closes once.
        EXPECT_EQ (log.events, (std::vector<std::string> { "begin " + std::string (c.param), "set " + std::string (c.param),
                                                             "end " + std::string (c.param) }));
    }
}

TEST_F (OverlayTest, DoubleClickResetsWithoutNestedGestures)
{
    struct Case { const char* name; bool onLowCut; const char* param; float expected; };
    const Case cases[] {
        { "on the low-cut handle", true, "lowCut", 19.0f },
        { "elsewhere", false, "xover", 100.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("xover", 160.0f);
        set ("lowCut", 45.0f);
        // x 700 is about 1.9 kHz, far from both the handle and the crossover line: a double-click
        // on any such spot goes to the crossover.
        const auto at = c.onLowCut ? overlay.lowCutHandle() : juce::Point<float> (700.0f, 30.0f);
        const std::string id (c.param);

        // The sequence JUCE delivers for a double-click.
        HostLog log (processor);
        overlay.mouseDown (mouse (overlay, at, at));
        overlay.mouseUp (mouse (overlay, at, at));
        overlay.mouseDown (mouse (overlay, at, at, {}, 2));
        overlay.mouseDoubleClick (mouse (overlay, at, at, {}, 2));
        overlay.mouseUp (mouse (overlay, at, at, {}, 2));

        EXPECT_NEAR (get (c.param), c.expected, 0.01f);
        // The first click opens and closes a gesture without a value, so pressing alone must not
        // move the parameter. In the second, the double-click finds the press's gesture already
        // open and sets the value inside it; a begin of its own would nest.
        EXPECT_EQ (log.events, (std::vector<std::string> { "begin " + id, "end " + id, "begin " + id, "set " + id, "end " + id }));

        // Delivered alone (no open press), it is a complete gesture of its own.
        set ("xover", 160.0f);
        // The reset moved the handle to its off position; at 45 Hz it lies under the click point
        // again.
        set ("lowCut", 45.0f);
        // The first log still listens and collects these events too, which does no harm since its
        // list has already been compared.
        HostLog alone (processor);
        overlay.mouseDoubleClick (mouse (overlay, at, at, {}, 2));
        EXPECT_NEAR (get (c.param), c.expected, 0.01f);
        EXPECT_EQ (alone.events, (std::vector<std::string> { "begin " + id, "set " + id, "end " + id }));
    }
}

TEST (OverlayLifetime, DestroyedMidDragEndsTheGesture)
{
    // The processor and log live outside the inner block, so the log can still hear what the
    // overlay sends from its destructor.
    OrvelAudioProcessor processor;
    HostLog log (processor);
    {
        CrossoverOverlay overlay (processor);
        overlay.setBounds (0, 0, (int) overlayW, 126);
        const juce::Point<float> from (centreOf (100.0f), 20.0f);
        overlay.mouseDown (mouse (overlay, from, from));
        // No mouseUp follows: the overlay goes away with its gesture open, and a host left without
        // the end would take the parameter as still being held.
        overlay.mouseDrag (mouse (overlay, from.translated (30.0f, 0.0f), from));
    }
    log.expectOneGestureOn ("xover");
    // Counted separately because the helper above may return early; the end must be neither
    // missing nor sent twice.
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "end xover"), 1);
}

TEST_F (OverlayTest, LowCutHitAreaFollowsHandleAndSlope)
{
    set ("xover", 100.0f);
    set ("lowCut", 19.0f);
    // While off, the handle rests at a fixed place near the left edge, not at the x of 19 Hz,
    // which would lie off the axis.
    EXPECT_FLOAT_EQ (overlay.lowCutHandle().x, 7.0f);
    EXPECT_FLOAT_EQ (overlay.lowCutHandle().y, 50.4f);

    struct Probe { float x, y; bool hit; };
    // The area is a box, not a circle: 14 px right and 15.9 px down together still hit, while 14.5
    // px right alone or 16.5 px down alone miss. The last point lies where the slope would be and
    // must not react while the low cut is off.
    for (const auto& p : std::vector<Probe> { { 7.0f, 50.4f, true }, { 21.0f, 66.3f, true }, { 21.5f, 50.4f, false },
                                              { 7.0f, 66.9f, false }, { 50.0f, 100.0f, false } })
        EXPECT_EQ (overlay.isOnLowCutHandle ({ p.x, p.y }), p.hit) << "off, at " << p.x << "," << p.y;

    // On at 40 Hz: handle at x(40), 13.5 below the line; the slope at x 50 (27.7 Hz) reaches y 108.9.
    set ("lowCut", 40.0f);
    EXPECT_FLOAT_EQ (overlay.lowCutHandle().x, 106.5f);
    EXPECT_FLOAT_EQ (overlay.lowCutHandle().y, 63.9f);
    // The slope can be grabbed too, with about 3 px to spare: at x 50 it reaches y 108.9, so 111.5
    // hits and 112.5 misses. The point at y 47 is just above the flat line and misses.
    for (const auto& p : std::vector<Probe> { { 106.5f, 63.9f, true }, { 50.0f, 100.0f, true }, { 50.0f, 111.5f, true },
                                              { 50.0f, 112.5f, false }, { 50.0f, 47.0f, false }, { 200.0f, 52.0f, false },
                                              { 160.0f, 49.0f, true } })
        EXPECT_EQ (overlay.isOnLowCutHandle ({ p.x, p.y }), p.hit) << "on, at " << p.x << "," << p.y;

    // Above half the crossover the handle sits at X / 2.
    set ("lowCut", 80.0f);
    // The parameter asks for 80 Hz, but with the crossover at 100 Hz the overlay works with 50,
    // and the handle follows that value.
    EXPECT_FLOAT_EQ (overlay.effectiveLowCut(), 50.0f);
    EXPECT_FLOAT_EQ (overlay.lowCutHandle().x, centreOf (50.0f));

    // The tooltip follows the hover.
    overlay.crossoverTip = "xover tip";
    overlay.lowCutTip = "low cut tip";
    overlay.mouseMove (mouse (overlay, overlay.lowCutHandle(), overlay.lowCutHandle()));
    EXPECT_EQ (overlay.getTooltip(), "low cut tip");
    overlay.mouseMove (mouse (overlay, { 900.0f, 20.0f }, { 900.0f, 20.0f }));
    EXPECT_EQ (overlay.getTooltip(), "xover tip");
    // Hovers the handle again so that the exit has a low-cut tooltip to clear; straight after the
    // move to x 900 the last check would pass by itself.
    overlay.mouseMove (mouse (overlay, overlay.lowCutHandle(), overlay.lowCutHandle()));
    overlay.mouseExit (mouse (overlay, { -1.0f, -1.0f }, { -1.0f, -1.0f }));
    EXPECT_EQ (overlay.getTooltip(), "xover tip");
}

// Counts the repaint requests a component makes.
struct RepaintCounter : juce::CachedComponentImage
{
    explicit RepaintCounter (int& counter) : count (counter) {}
    void paint (juce::Graphics&) override {}
    // Returning false tells JUCE that the request ends here, so it is counted and not passed on to
    // a parent or window.
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
    // Refers to the test's own counter, which has to live as long as this object is installed.
    int& count;
};

TEST_F (OverlayTest, RefreshRepaintsOnlyWhenADrawnValueChanged)
{
    set ("xover", 100.0f);
    set ("lowCut", 60.0f);
    // JUCE drops repaint requests of a component that is not visible, and the count would stay at
    // zero.
    overlay.setVisible (true);
    int repaints = 0;
    // The overlay takes ownership of the counter and deletes it when it is replaced.
    overlay.setCachedComponentImage (new RepaintCounter (repaints));
    repaints = 0; // installing the counter repaints once

    // expectedRepaints is the running total after the step, not the number the step adds. A null
    // id refreshes without changing a parameter.
    struct Step { const char* name; const char* id; float value; int expectedRepaints; };
    // In the third step the low cut goes from 60 to 70 Hz, but both are above half of 100 Hz and
    // are drawn at 50, so no repaint is due. When the crossover moves to 120 the low cut is drawn
    // at 60, and both changes cost one repaint together.
    const Step steps[] {
        { "first refresh", nullptr, 0.0f, 1 },
        { "nothing moved", nullptr, 0.0f, 1 },
        { "low cut moves above X/2: drawn value unchanged", "lowCut", 70.0f, 1 },
        { "crossover moves", "xover", 120.0f, 2 },
        { "body tone moves", "bodyTone", 1.0f, 3 },
        { "neck tone moves", "neckTone", -0.5f, 4 },
        { "low cut off", "lowCut", 19.0f, 5 },
        { "off stays off", "lowCut", 19.0f, 5 },
    };
    for (const auto& s : steps)
    {
        if (s.id != nullptr)
            set (s.id, s.value);
        overlay.refresh();
        EXPECT_EQ (repaints, s.expectedRepaints) << s.name;
    }
    // Removes the counter while the local it refers to still exists; the overlay belongs to the
    // fixture and outlives this function.
    overlay.setCachedComponentImage (nullptr);
}

TEST_F (OverlayTest, PaintsSlopeOnlyWhenOnAndFlatToneFaintly)
{
    const juce::Colour background (0xff000000);
    const auto xX = (int) centreOf (100.0f);
    set ("xover", 100.0f);
    set ("bodyTone", 0.0f);
    set ("neckTone", 0.0f);

    set ("lowCut", 19.0f);
    // The two pictures differ only in the low cut, so a difference at the same pixel comes from
    // it.
    const auto off = render (overlay, background);
    set ("lowCut", 40.0f);
    const auto on = render (overlay, background);

    // The shaded slope under the line, left of the low cut.
    EXPECT_TRUE (near (off.getPixelAt (30, 110), background, 2)) << off.getPixelAt (30, 110).toDisplayString (true);
    // The limits leave a gap on purpose: up to 2 counts as untouched, and shading must differ by
    // more than 8, so a barely visible slope fails.
    EXPECT_FALSE (near (on.getPixelAt (30, 110), background, 8)) << on.getPixelAt (30, 110).toDisplayString (true);

    // A flat BODY tone: a faint dashed blue line at z (50.4), nothing above it.
    int lit = 0, dark = 0;
    // These columns lie on the BODY side, clear of the off handle at x 7 and of the crossover line
    // at 247.
    for (int x = 130; x < 230; ++x)
    {
        const auto c = off.getPixelAt (x, 50);
        const auto bluish = c.getBlue() > c.getRed() + 10 && c.getBlue() > 30;
        (bluish ? lit : dark)++;
        EXPECT_LT (c.getBlue(), 0x60) << "faint, x " << x;
        EXPECT_TRUE (near (off.getPixelAt (x, 40), background, 2)) << "x " << x;
    }
    // Of 100 columns some must be blue and some not. A solid line would leave none dark, a missing
    // one none lit.
    EXPECT_GT (lit, 30);
    EXPECT_GT (dark, 15);

    // The dashed crossover line in its pixel column, below the curves and labels.
    lit = dark = 0;
    // One column, 35 rows: the line is dashed, so both its colour and gaps have to turn up.
    for (int y = 70; y < 105; ++y)
        (near (off.getPixelAt (xX, y), background.overlaidWith (orvel::gui::filtColour.withAlpha ((juce::uint8) 0xcc)), 40) ? lit : dark)++;
    EXPECT_GT (lit, 8);
    EXPECT_GT (dark, 8);

    norvask::test::keepPng (off, "overlay-lowcut-off-flat");
    norvask::test::keepPng (on, "overlay-lowcut-40");
}

TEST_F (OverlayTest, RendersItsStatesForALook)
{
    // Under a 30 Hz crossover the OFF tag has no room left of its handle and is drawn over the line.
    struct Look { const char* name; float xover, lowCut, bodyTone, neckTone; bool tagClearOfLine; };
    const Look looks[] {
        { "overlay-tilts-lowcut", 100.0f, 40.0f, 3.0f, -2.0f, true },
        { "overlay-lowcut-capped-at-half", 100.0f, 80.0f, -6.0f, 6.0f, true },
        { "overlay-xover-200-lowcut-100", 200.0f, 100.0f, 1.5f, 0.0f, true },
        { "overlay-xover-30", 30.0f, 19.0f, 0.0f, 2.0f, false },
    };
    for (const auto& l : looks)
    {
        set ("xover", l.xover);
        set ("lowCut", l.lowCut);
        set ("bodyTone", l.bodyTone);
        set ("neckTone", l.neckTone);
        const auto image = render (overlay, norvask::display);
        norvask::test::keepPng (image.rescaled (image.getWidth() * 2, image.getHeight() * 2, juce::Graphics::lowResamplingQuality), l.name);

        // Where it has room, the low-cut tag keeps to one side of the crossover line: in the tag's rows
        // the dashed line stays bright (the tag box is painted over it and would dim it).
        if (! l.tagClearOfLine)
            continue;
        // Rendered again on black, so that only something drawn brightly can pass the brightness
        // limit of 0.5.
        const auto onBlack = render (overlay, juce::Colours::black);
        const auto xX = (int) centreOf (l.xover);
        const auto handle = overlay.lowCutHandle();
        int bright = 0;
        // These 22 rows around the handle are where the tag may lie. The line is dashed, so only 6
        // of them need to be bright.
        for (int y = (int) handle.y - 6; y < (int) handle.y + 16; ++y)
            bright += onBlack.getPixelAt (xX, y).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GE (bright, 6) << l.name;
    }
}

// The LOW CUT tag as a person finds it in a picture: the box that its near-opaque fill covers, over a
// background that nothing else on the overlay is drawn in. Empty when the tag is not on the display.
juce::Rectangle<int> tagBoxIn (const juce::Image& image, juce::Colour background)
{
    // The colour the fill has once blended: 0xe0 of 255 is about 88 % display colour, and the rest
    // is background. It has to follow the overlay's own fill, or no tag is found.
    const auto fill = background.overlaidWith (norvask::display.withAlpha ((juce::uint8) 0xe0));
    const auto isFill = [&] (int x, int y) { return near (image.getPixelAt (x, y), fill, 6); };
    // A column or row of the box holds several fill pixels; an anti-aliased edge elsewhere one or two.
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            n += isFill (x, y) ? 1 : 0;
        if (n >= 4)
            left = std::min (left, x), right = std::max (right, x);
    }
    for (int y = 0; y < image.getHeight(); ++y)
    {
        int n = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            n += isFill (x, y) ? 1 : 0;
        // Rows need more than columns because the tag is wider than it is high; the limit keeps
        // out rows that match by chance.
        if (n >= 20)
            top = std::min (top, y), bottom = std::max (bottom, y);
    }
    // right and bottom are the last matching pixels, and a rectangle's far edges are exclusive,
    // hence the + 1: columns 10 to 12 give a width of 3. If nothing matched, right is still -1 and
    // the result is empty.
    return right < left || bottom < top ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

TEST_F (OverlayTest, LowCutTagStaysOnTheDisplayBesideItsHandle)
{
    // Right of the handle unless that would cross the crossover line and the left has room. The OFF
    // tag under a low crossover has no room on the left: it stays right, over the line.
    struct Case { const char* name; float xover, lowCut; bool right, clearOfLine; };
    // The off handle sits at x 7, so its tag starts beyond x 12. At 38 Hz the crossover line is at
    // 98.5 and the tag fits before it; at 30 Hz the line is at 62.5 and it does not. In the last
    // case the handle is at 247.5 and the line at 353.5, too near for the right side, so the tag
    // goes left.
    const Case cases[] {
        { "off, crossover 100", 100.0f, 19.0f, true, true },
        { "off, crossover 30", 30.0f, 19.0f, true, false },
        { "off, crossover 38", 38.0f, 19.0f, true, true },
        { "on at 40 Hz, crossover 100", 100.0f, 40.0f, true, true },
        { "on at 100 Hz, crossover 200", 200.0f, 100.0f, false, true },
    };
    const juce::Colour green (0xff00ff00);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set ("xover", c.xover);
        set ("lowCut", c.lowCut);
        set ("bodyTone", 0.0f);
        set ("neckTone", 0.0f);
        const auto image = render (overlay, green);
        const auto tag = tagBoxIn (image, green).toFloat();
        // Reports and moves on instead of asserting, so the remaining cases still run.
        if (tag.isEmpty())
        {
            ADD_FAILURE() << "no tag on the display";
            continue;
        }

        // Whole on the display: its fill does not run into an edge.
        EXPECT_GT (tag.getX(), 0.0f);
        // The box's right edge is one past its last column, so fill in the final column, 1059,
        // gives 1060 and fails.
        EXPECT_LT (tag.getRight(), overlayW);
        EXPECT_GT (tag.getY(), 0.0f);
        EXPECT_LT (tag.getBottom(), 126.0f);

        // Beside the handle's disc (radius 5), on the expected side, and level with it.
        const auto handle = overlay.lowCutHandle();
        if (c.right)
            EXPECT_GE (tag.getX(), handle.x + 5.0f) << tag.toString();
        else
            EXPECT_LE (tag.getRight(), handle.x - 5.0f) << tag.toString();
        EXPECT_LT (std::abs (tag.getCentreY() - handle.y), 13.0f) << tag.toString();

        const auto xX = centreOf (c.xover);
        // Compared with the expected flag rather than just required, so a tag that no longer
        // covers the line at 30 Hz fails as well.
        EXPECT_EQ (tag.getRight() < xX || tag.getX() > xX, c.clearOfLine) << tag.toString();
    }
}

//==============================================================================
struct GrColumnTest : ::testing::Test
{
    // The column's own timer is stopped: the tests call timerCallback themselves, and an extra
    // tick would change the numbers.
    GrColumnTest() { column.stopTimer(); column.setSize (48, 119); }

    // Comes before the column, which reads it on each tick, and so outlives it.
    std::atomic<float> reading { 0.0f };
    GrColumn column { reading, orvel::gui::bodyColour };
};

TEST_F (GrColumnTest, OneTickRisesFastFallsSlowAndSnaps)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    struct Case { const char* name; float shown, reading, expected; };
    // The target is the reading with its sign turned, within 0 to 60. Rising covers 0.7 of the
    // distance: 0 to 30 gives 21, then 21 + 0.7 * 9 = 27.3. Falling covers 0.18: 10 gives 8.2. The
    // snap acts on the result: 0.06 * 0.82 = 0.049 is under 0.05 and becomes 0, but only when the
    // target is 0.
    const Case cases[] {
        { "rise 0.7 of the way", 0.0f, -30.0f, 21.0f },
        { "rise again", 21.0f, -30.0f, 27.3f },
        { "target limited to 60 dB", 0.0f, -100.0f, 42.0f },
        { "fall 0.18 of the way", 10.0f, 0.0f, 8.2f },
        { "positive reading counts as 0", 10.0f, 5.0f, 8.2f },
        { "NaN reading counts as 0", 10.0f, nan, 8.2f },
        { "+inf reading counts as 0", 10.0f, inf, 8.2f },
        { "-inf reading counts as 0", 10.0f, -inf, 8.2f },
        { "NaN from rest stays at rest", 0.0f, nan, 0.0f },
        { "snap below 0.05 dB with a zero target", 0.06f, 0.0f, 0.0f },
        { "no snap while the target is not zero", 0.04f, -0.04f, 0.04f },
        { "partial fall to a smaller target", 6.0f, -2.0f, 6.0f - 4.0f * 0.18f },
    };
    for (const auto& c : cases)
    {
        // Sets the starting point directly, so no case depends on the one before.
        column.shown = c.shown;
        reading = c.reading;
        column.timerCallback();
        EXPECT_NEAR (column.shown, c.expected, 1e-4f) << c.name;
    }
}

TEST_F (GrColumnTest, SettlesAtTheReadingAndRecoversFromNonFiniteReadings)
{
    reading = -30.0f;
    for (int i = 0; i < 60; ++i)
        column.timerCallback();
    // Approaching from below must never overshoot the reading.
    EXPECT_LE (column.shown, 30.0f);
    EXPECT_GT (column.shown, 29.99f);
    EXPECT_EQ (column.numberText(), orvel::gui::minus + "30.0");

    reading = std::numeric_limits<float>::quiet_NaN();
    column.timerCallback();
    // One NaN stored in shown would spoil every later tick, since each blends from the last value.
    // Counted as 0, it only makes the bar fall, here from 30 to about 24.6.
    EXPECT_TRUE (std::isfinite (column.shown));
    reading = -6.0f;
    for (int i = 0; i < 60; ++i)
        column.timerCallback();
    EXPECT_NEAR (column.shown, 6.0f, 0.01f);

    reading = 0.0f;
    for (int i = 0; i < 60; ++i)
        column.timerCallback();
    // Exact equality is right here: multiplying by 0.82 only comes near zero, and the snap
    // finishes the job. From 6 dB that happens on the 25th of the 60 ticks.
    EXPECT_EQ (column.shown, 0.0f);
    EXPECT_EQ (column.numberText(), "0.0");
}

TEST_F (GrColumnTest, NumberUsesTheMinusSign)
{
    // Null digits check only the sign, for the value that sits on the rounding limit. The sign
    // goes by that same 0.05 limit, so 0.049 reads as a plain "0.0".
    struct Case { float shown; const char* digits; bool signed_; };
    for (const auto& c : std::vector<Case> { { 12.34f, "12.3", true }, { 0.05f, nullptr, true }, { 0.049f, "0.0", false }, { 0.0f, "0.0", false } })
    {
        column.shown = c.shown;
        const auto text = column.numberText();
        EXPECT_EQ (text[0] == (juce::juce_wchar) 0x2212, c.signed_) << c.shown;
        EXPECT_FALSE (text.containsChar ('-')) << c.shown;
        if (c.digits != nullptr)
        {
            EXPECT_EQ (text, (c.signed_ ? orvel::gui::minus : juce::String()) + c.digits);
        }
    }
}

TEST_F (GrColumnTest, BarHangsFromTheTopSevenPixelsPerDb)
{
    const auto background = juce::Colour (0xff000000);
    // The bar is translucent, so its expected colour is blended over the slot, not over the
    // background.
    const auto bar = orvel::gui::sunken.overlaidWith (orvel::gui::bodyColour.withAlpha ((juce::uint8) 0xd9));
    struct Case { float shown; int lastLitRow; };
    // 6 dB is 42 px, rows 0 to 41. 30 dB would be 210 px but stops at the slot's end, row 83, so
    // the bar is full from 12 dB on. -1 stands for no lit row.
    for (const auto& c : std::vector<Case> { { 0.0f, -1 }, { 6.0f, 41 }, { 30.0f, 83 } })
    {
        column.shown = c.shown;
        const auto image = render (column, background);
        for (int y = 2; y < 84; ++y)
        {
            // A tick comes every 21 px, which is 3 dB.
            if (y % 21 == 0 || y % 21 == 20 || y == c.lastLitRow + 1)
                continue; // the 1-pixel ticks straddle two rows; the bar's anti-aliased end
            const auto expected = y <= c.lastLitRow ? bar : orvel::gui::sunken;
            EXPECT_TRUE (near (image.getPixelAt (24, y), expected, 6))
                << "shown " << c.shown << " row " << y << " " << image.getPixelAt (24, y).toDisplayString (true);
        }
        // Nothing outside the slot above the caption.
        EXPECT_TRUE (near (image.getPixelAt (10, 40), background, 1));
        norvask::test::keepPng (image.rescaled (48 * 4, 119 * 4, juce::Graphics::lowResamplingQuality),
                                "gr-column-" + juce::String (c.shown, 0));
    }
}

//==============================================================================
struct BandFaderTest : ::testing::Test
{
    BandFaderTest()
    {
        // Cap positions and the value reset below are worked out from this range and the width of
        // 200.
        fader.setRange (-24.0, 12.0, 0.1);
        fader.setValue (0.0, juce::dontSendNotification);
        fader.setSize (200, 30);
    }
    juce::Image draw() { return render (fader, norvask::display); }

    BandFader fader { norvask::curveSc };
};

TEST_F (BandFaderTest, CapIsDrawnDashedAtTheLevelOnlyWhenShown)
{
    // The reference picture: every later one is compared with it, so the fader's value must stay
    // the same throughout this test.
    const auto plain = draw();
    fader.capLevel = -6.0f;
    {
        const auto hidden = draw();
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ (hidden.getPixelAt (x, y), plain.getPixelAt (x, y)) << "cap drawn while hidden at " << x << "," << y;
    }

    struct Case { float level; float cx; };
    // -6 dB is half-way along the -24..12 track (10..190); outside levels stop at the ends.
    for (const auto& c : std::vector<Case> { { -6.0f, 100.0f }, { 40.0f, 190.0f }, { -60.0f, 10.0f } })
    {
        fader.showCap = true;
        fader.capLevel = c.level;
        // 10 + 180 * (level + 24) / 36: for -6 dB that is half of 180, so 100. 40 and -60 dB lie
        // outside the range and give the ends, 190 and 10.
        EXPECT_FLOAT_EQ (fader.capX(), c.cx);
        const auto capped = draw();
        const auto changed = [&] (int x, int y) { return capped.getPixelAt (x, y) != plain.getPixelAt (x, y); };
        // Well inked, not just an anti-aliased fringe.
        const auto inked = [&] (int x, int y)
        {
            const auto a = capped.getPixelAt (x, y), b = plain.getPixelAt (x, y);
            // Adds up the change over the three channels; more than 60 is clearly drawn.
            return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) > 60;
        };

        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 200; ++x)
                if (changed (x, y))
                {
                    // Showing the cap may change pixels only within 8 px of its centre; a change
                    // elsewhere means it disturbed the rest of the fader.
                    EXPECT_NEAR ((float) x + 0.5f, c.cx, 8.0f) << "level " << c.level << " at " << x << "," << y;
                }

        // Left edge of the cap: dashed, so changed and unchanged rows alternate.
        const auto edge = (int) (c.cx - 7.0f);
        int on = 0, off = 0;
        // The edge can fall on either side of a pixel boundary, so the column before counts too.
        // Of these 14 rows at least 5 must be inked and 5 not, which neither a solid nor a missing
        // edge gives.
        for (int y = 5; y < 19; ++y)
            (inked (edge, y) || inked (edge - 1, y) ? on : off)++;
        EXPECT_GE (on, 5) << c.level;
        EXPECT_GE (off, 5) << c.level;

        // The centre tick is solid.
        for (int y = 7; y < 16; ++y)
            EXPECT_TRUE (inked ((int) c.cx, y) || inked ((int) c.cx - 1, y)) << "level " << c.level << " row " << y;

        norvask::test::keepPng (capped.rescaled (800, 120, juce::Graphics::lowResamplingQuality),
                                "band-fader-cap-" + juce::String ((int) c.level));
    }

    // The cap's colour is the fader's: its top edge lies on pixel row 1.
    fader.capLevel = -6.0f;
    const auto capped = draw();
    const auto capInk = norvask::display.overlaidWith (norvask::curveSc.withAlpha ((juce::uint8) 0xe6));
    auto brightest = capped.getPixelAt (93, 1);
    // The top edge is dashed as well, so a fixed pixel might hit a gap; the brightest in the row
    // is taken instead.
    for (int x = 93; x < 108; ++x)
        if (capped.getPixelAt (x, 1).getBrightness() > brightest.getBrightness())
            brightest = capped.getPixelAt (x, 1);
    EXPECT_TRUE (near (brightest, capInk, 30)) << brightest.toDisplayString (true);
    norvask::test::keepPng (plain.rescaled (800, 120, juce::Graphics::lowResamplingQuality), "band-fader-plain");
}

struct DragLog : juce::Slider::Listener
{
    // One letter per callback, so that a whole gesture reads as a short word: b for begin, s for
    // set, e for end.
    void sliderValueChanged (juce::Slider*) override { events += 's'; }
    void sliderDragStarted (juce::Slider*) override { events += 'b'; }
    void sliderDragEnded (juce::Slider*) override { events += 'e'; }
    std::string events;
};

TEST_F (BandFaderTest, AltClickAndDoubleClickReturnToZero)
{
    const juce::Point<float> at (40.0f, 12.0f);
    for (auto doubleClick : { false, true })
    {
        // Starts away from zero and without notification, so the reset has something to change and
        // the log holds nothing else.
        fader.setValue (6.0, juce::dontSendNotification);
        DragLog log;
        fader.addListener (&log);
        if (doubleClick)
            fader.mouseDoubleClick (mouse (fader, at, at, {}, 2));
        else
            fader.mouseDown (mouse (fader, at, at, juce::ModifierKeys::altModifier));
        // The log ends with this pass of the loop while the fader lives on, so it must be taken
        // off first.
        fader.removeListener (&log);
        EXPECT_DOUBLE_EQ (fader.getValue(), 0.0) << doubleClick;
        // The change must arrive during the call, between start and end; one delivered later would
        // be missing here.
        EXPECT_EQ (log.events, "bse") << doubleClick;
    }
}

//==============================================================================
// Hosts construct editors without a display (the LV2 build step does); so must these.
TEST (HeadlessWidgets, ConstructAndDestroy)
{
    OrvelAudioProcessor processor;
    // Declared outside the block together with the processor, so both outlive the widgets that use
    // them.
    std::atomic<float> reading { -3.0f };
    {
        CrossoverOverlay overlay (processor);
        BandFader fader (norvask::amber);
        GrColumn column (reading, orvel::gui::neckColour);
        overlay.setBounds (0, 0, 1060, 126);
        fader.setBounds (0, 0, 200, 30);
        column.setBounds (0, 0, 48, 119);
        // Neither call may rely on a window: the widgets were never put on the desktop.
        overlay.refresh();
        column.timerCallback();
        // A single tick towards 3 dB gives 0.7 * 3 = 2.1, so the column does its work without
        // being shown.
        EXPECT_GT (column.shown, 0.0f);
    }
}
} // namespace
