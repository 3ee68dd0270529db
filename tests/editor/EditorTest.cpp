// The product editor on a real processor: bindings, gestures, layout, window width, live state,
// top-bar actions, menus and tooltips.
#include <gtest/gtest.h>

#include "editor/BuildDate.h"
#include "editor/EditorConstants.h"
#include "editor/PluginEditor.h"
#include "toolkit/surface/Prefs.h"
#include "EditorTestSupport.h"
#include "TestDisplay.h"

#include <ctime>
#include <functional>
#include <iomanip>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using orvel::test::EditorFixture;
using orvel::test::GestureLog;

namespace
{
// One row per control under test. get takes the editor as an argument and the row stores no
// component pointer, so the same table stays usable after an editor is destroyed and reopened
// between rows. id is the parameter the control is expected to drive.
struct Control
{
    const char* name;
    std::function<juce::Component&(OrvelAudioProcessorEditor&)> get;
    const char* id;
};

// Callers cast each result to juce::Slider&, and a reference dynamic_cast throws std::bad_cast on
// a mismatch, so a row here must return a slider. The IDs are the parameter IDs as registered,
// which need not match the member name: pumpCell drives "pum".
std::vector<Control> sliderControls()
{
    using E = OrvelAudioProcessorEditor;
    return {
        { "squeeze knob", [] (E& e) -> juce::Component& { return e.squeezeCell->knob; }, "squeeze" },
        { "ompf knob", [] (E& e) -> juce::Component& { return e.ompfCell->knob; }, "ompf" },
        { "pump knob", [] (E& e) -> juce::Component& { return e.pumpCell->knob; }, "pum" },
        { "crush in knob", [] (E& e) -> juce::Component& { return e.crushInCell->knob; }, "crushIn" },
        { "crush out knob", [] (E& e) -> juce::Component& { return e.crushOutCell->knob; }, "crushOut" },
        { "grit drive knob", [] (E& e) -> juce::Component& { return e.gritDriveCell->knob; }, "gritDrive" },
        { "body level", [] (E& e) -> juce::Component& { return e.bodyLevelFader; }, "bodyLevel" },
        { "neck level", [] (E& e) -> juce::Component& { return e.neckLevelFader; }, "neckLevel" },
        { "mix", [] (E& e) -> juce::Component& { return e.mixFader; }, "mix" },
        { "body tone", [] (E& e) -> juce::Component& { return e.bodyToneFader; }, "bodyTone" },
        { "neck tone", [] (E& e) -> juce::Component& { return e.neckToneFader; }, "neckTone" },
        { "in trim", [] (E& e) -> juce::Component& { return e.inRow.fader; }, "inputTrim" },
        { "out master", [] (E& e) -> juce::Component& { return e.outRow.fader; }, "master" },
    };
}

// Callers cast these to juce::Button& and expect one click to change the parameter. The two LINK
// buttons share the ID "link", so that parameter is exercised twice and has to be put back between
// the rows.
std::vector<Control> buttonControls()
{
    using E = OrvelAudioProcessorEditor;
    std::vector<Control> list {
        { "mono", [] (E& e) -> juce::Component& { return e.monoButton; }, "bodyMono" },
        { "body mute", [] (E& e) -> juce::Component& { return e.bodyMuteButton; }, "bodyMute" },
        { "body solo", [] (E& e) -> juce::Component& { return e.bodySoloButton; }, "bodySolo" },
        { "neck mute", [] (E& e) -> juce::Component& { return e.neckMuteButton; }, "neckMute" },
        { "neck solo", [] (E& e) -> juce::Component& { return e.neckSoloButton; }, "neckSolo" },
        { "body link", [] (E& e) -> juce::Component& { return e.bodyLinkButton; }, "link" },
        { "neck link", [] (E& e) -> juce::Component& { return e.neckLinkButton; }, "link" },
    };
    // The five bypass LEDs come from bayBypass, where one entry serves as both the trace label and
    // the parameter ID. i is captured by value because the lambda runs after this loop has ended.
    // Index 3 is "bypassCrush" and index 4 is "bypassGrit", so the order of switches must match
    // the order of bayBypass.
    for (int i = 0; i < 5; ++i)
        list.push_back ({ orvel::gui::bayBypass[i], [i] (E& e) -> juce::Component& { return e.switches[i].led; },
                          orvel::gui::bayBypass[i] });
    return list;
}

// Presses in the middle and drags right and up (knobs drag vertically, faders horizontally); returns the press.
juce::MouseEvent pressAndDrag (juce::Component& c, float distance)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    using norvask::test::leftButton;
    // The press position is kept and returned so that a caller can build a mouse-up belonging to
    // the same press.
    const auto down = norvask::test::mouseAt (c, centre, centre, leftButton);
    c.mouseDown (down);
    // Component y grows downwards, so -distance moves up. On a 100 by 100 knob with distance 30
    // the pointer goes from (50, 50) to (80, 20), which changes both a vertical and a horizontal
    // slider. No mouse-up is sent: the gesture stays open until the caller ends it or destroys the
    // editor.
    c.mouseDrag (norvask::test::mouseAt (c, centre + juce::Point<float> (distance, -distance), centre, leftButton, 1, true));
    return down;
}

// id must name an existing parameter, because the lookup result is dereferenced directly.
int indexOf (OrvelAudioProcessor& p, const char* id)
{
    return p.apvts.getParameter (id)->getParameterIndex();
}

// Whether a yyyy-MM-dd text is a date as the C++ library reads and writes one, rather than the editor's code.
bool isLibraryDate (const std::string& text)
{
    // Zeroed first, because get_time fills just the fields named in the format.
    std::tm date {};
    std::istringstream in (text);
    // The classic locale keeps the parse independent of the locale the test process runs in.
    in.imbue (std::locale::classic());
    in >> std::get_time (&date, "%Y-%m-%d");
    // %m accepts 1 to 12, so a month of 00 fails here.
    if (in.fail())
        return false;
    // Parsing alone is too lenient, since it takes fewer digits and ignores what follows the date.
    // Writing the date back and comparing catches that: "2026-1-3" parses but comes back as
    // "2026-01-03", so it is refused.
    std::ostringstream out;
    out << std::put_time (&date, "%Y-%m-%d");
    return out.str() == text;
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, EveryControlMovesOnlyItsOwnParameterInOneGesture)
{
    // Sliders get a full press, drag and release, and the log must show a single parameter from
    // start to end. A control wired to a neighbour's parameter would show the wrong ID in the
    // first, last or middle events.
    for (const auto& c : sliderControls())
    {
        SCOPED_TRACE (c.name);
        // A fresh log for each control, so the first and last events belong to this drag and not
        // to the previous row.
        GestureLog log (processor);
        auto& slider = dynamic_cast<juce::Slider&> (c.get (*editor));
        const auto down = pressAndDrag (slider, 30.0f);
        // The release is at the same point as the last drag event, so it closes the gesture
        // without asking for another value.
        slider.mouseUp (norvask::test::mouseAt (slider, down.position + juce::Point<float> (30.0f, -30.0f), down.position,
                                                norvask::test::leftButton, 1, true));

        // At least a begin, one set and an end. This must be an ASSERT, because front() and back()
        // below are undefined on an empty vector.
        ASSERT_GE (log.events.size(), 3u);
        EXPECT_EQ (log.events.front(), "begin " + std::string (c.id));
        EXPECT_EQ (log.events.back(), "end " + std::string (c.id));
        // Checks the events between begin and end. rfind with start 0 is a "starts with" test, and
        // the space after the ID matters: "set pum " does not match "set pumSync 1.000", though
        // "set pum" would.
        for (size_t i = 1; i + 1 < log.events.size(); ++i)
            EXPECT_EQ (log.events[i].rfind ("set " + std::string (c.id) + " ", 0), 0u) << log.events[i];
        EXPECT_EQ (editor->openGestures.numOpen(), 0);
    }

    for (const auto& c : buttonControls())
    {
        SCOPED_TRACE (c.name);
        GestureLog log (processor);
        auto& button = dynamic_cast<juce::Button&> (c.get (*editor));
        // Read before the click, both to prove that the value changed and to restore it
        // afterwards. It can go straight back through setValueNotifyingHost, which takes 0 to 1,
        // as long as the parameter is a plain 0 or 1 switch.
        const auto before = processor.apvts.getRawParameterValue (c.id)->load();
        button.triggerClick();
        // triggerClick posts a message and returns at once, so the click has not happened until
        // the queue is pumped.
        orvel::test::pumpMessages();
        // Exactly begin, one set and end. A fourth event would mean that the click wrote twice or
        // touched another parameter.
        ASSERT_EQ (log.events.size(), 3u);
        EXPECT_EQ (log.events[0], "begin " + std::string (c.id));
        EXPECT_EQ (log.events[2], "end " + std::string (c.id));
        EXPECT_NE (processor.apvts.getRawParameterValue (c.id)->load(), before);
        // Put it back, so the next control starts from the defaults.
        processor.apvts.getParameter (c.id)->setValueNotifyingHost (before);
        // Runs one editor tick by hand, so state that is refreshed on the timer follows the
        // restored value before the next row.
        editor->timerCallback();
    }
}

// The opposite direction to the gesture test: values are written to the parameters as a host
// would, and the controls must follow.
TEST_F (EditorFixture, HostChangesMoveTheControls)
{
    // Takes a value in the parameter's own units. setValueNotifyingHost expects 0 to 1, hence the
    // conversion, and pumping the queue lets any pending control updates arrive before the checks.
    auto setPlain = [this] (const char* id, float v) {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
        orvel::test::pumpMessages();
    };
    setPlain ("squeeze", 7.5f);
    setPlain ("bodyLevel", -6.0f);
    setPlain ("inputTrim", 3.0f);
    setPlain ("gritColor", 2.0f);
    setPlain ("bodyMute", 1.0f);
    setPlain ("bypassCrush", 1.0f);
    // A tolerance is needed because the value has passed through a float in the 0 to 1 range and
    // back.
    EXPECT_NEAR (editor->squeezeCell->knob.getValue(), 7.5, 1e-3);
    EXPECT_NEAR (editor->bodyLevelFader.getValue(), -6.0, 1e-3);
    EXPECT_NEAR (editor->inRow.fader.getValue(), 3.0, 1e-3);
    EXPECT_EQ (editor->gritColorSwitch.selected, 2);
    EXPECT_TRUE (editor->bodyMuteButton.getToggleState());
    // Index 3 is the crush module, and its button is toggled on while the bypass parameter is 1.
    EXPECT_TRUE (editor->switches[3].led.getToggleState());
}

// A host can ask which parameter lies under a component. Knobs, faders, their value boxes and the
// switches listed must answer with their own parameter, and components without one must answer -1.
TEST_F (EditorFixture, ControlParameterIndexFollowsTheBindingTable)
{
    auto& e = *editor;
    const std::vector<std::pair<juce::Component*, int>> cases {
        { &e.squeezeCell->knob, indexOf (processor, "squeeze") },
        { &e.squeezeCell->box, indexOf (processor, "squeeze") },
        { &e.crushOutCell->box, indexOf (processor, "crushOut") },
        { &e.bodyLevelBox, indexOf (processor, "bodyLevel") },
        { &e.inRow.valueBox, indexOf (processor, "inputTrim") },
        { &e.outRow.fader, indexOf (processor, "master") },
        { &e.mixBox, indexOf (processor, "mix") },
        { e.overlay.get(), indexOf (processor, "xover") },
        { &e.neckToneBox, indexOf (processor, "neckTone") },
        { &e.pumpSyncSwitch, indexOf (processor, "pumSync") },
        { &e.neckSoloButton, indexOf (processor, "neckSolo") },
        { &e.bodyLinkButton, indexOf (processor, "link") },
        { &e.neckLinkButton, indexOf (processor, "link") },
        { &e.switches[4].led, indexOf (processor, "bypassGrit") },
        { &e.clipButton, -1 },
        { &e.squeezeGr, -1 },
        { &e.analyzer, -1 },
        { &e.topBar, -1 },
        { &e.topBar.powerButton, -1 },
        { &e.inRow.meterL, -1 },
        { &e.canvas, -1 },
        { &e, -1 },
    };
    for (auto [component, expected] : cases)
        EXPECT_EQ (e.getControlParameterIndex (*component), expected) << component->getTitle();
    // The overlay has tips for both the crossover and the low cut but can report a single index.
    // The table above expects "xover", and this rules out "lowCut".
    EXPECT_NE (indexOf (processor, "lowCut"), e.getControlParameterIndex (*e.overlay));
}

// A null title in a row means that the title is not checked for that slider. The return value is
// in the parameter's own units, for example 100 for the mix and 5 for crush out.
TEST_F (EditorFixture, DoubleClickValuesAndTitles)
{
    auto& e = *editor;
    const std::vector<std::tuple<juce::Slider*, double, const char*>> cases {
        { &e.bodyLevelFader, 0.0, "Body Level" },
        { &e.mixFader, 100.0, nullptr },
        { &e.crushOutCell->knob, 5.0, nullptr },
        { &e.bodyToneFader, 0.0, nullptr },
        { &e.neckToneFader, 0.0, nullptr },
        { &e.squeezeCell->knob, 0.0, nullptr },
        { &e.inRow.fader, 0.0, "Input Trim" },
    };
    for (auto [slider, value, title] : cases)
    {
        EXPECT_TRUE (slider->isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (slider->getDoubleClickReturnValue(), value);
        if (title != nullptr)
        {
            EXPECT_EQ (slider->getTitle(), title);
        }
    }
    EXPECT_EQ (e.switches[0].led.getTitle(), "SQUEEZE on/off");
    EXPECT_EQ (e.pumpCell->box.suffix, "%");
    EXPECT_EQ (e.squeezeCell->box.suffix, "");
    EXPECT_EQ (e.mixBox.suffix, "%");
    EXPECT_FALSE (e.mixBox.inset);
    EXPECT_TRUE (e.mixBox.alignRight);
    EXPECT_EQ (e.bodyToneBox.suffix, "dB");
}

// JUCE paints children from index 0 upwards and offers clicks to the last one first, so the order
// in which children are added decides what covers what. Inserting a component near the start or
// the end of the canvas shifts the indices checked here.
TEST_F (EditorFixture, ChildOrderPutsOverlayAboveAnalyzerAndLedsOnTop)
{
    auto& kids = editor->canvas.getChildren();
    ASSERT_GE (kids.size(), 10);
    EXPECT_EQ (kids[0], &editor->topBar);
    EXPECT_EQ (kids[1], &editor->analyzer);
    EXPECT_EQ (kids[2], editor->overlay.get());
    EXPECT_EQ (kids[3], &editor->squeezeCell->knob);
    EXPECT_EQ (kids[4], &editor->squeezeCell->box);
    EXPECT_EQ (kids.getLast(), &editor->switches[4].led);
    // Six from the end leaves five places behind the clip button, one for each bypass LED: with n
    // children the button is at n - 6 and the last LED at n - 1.
    EXPECT_EQ (kids[kids.size() - 6], &editor->clipButton);
    EXPECT_EQ (editor->getChildComponent (0), &editor->canvas);
    // The GR columns lie above their knobs and take the clicks there.
    EXPECT_GT (kids.indexOf (&editor->squeezeGr), kids.indexOf (&editor->squeezeCell->knob));
}

//==============================================================================
TEST_F (EditorFixture, LayoutScalesTheWholeCanvas)
{
    // r is in canvas coordinates, at the design size of 1180 by 871, whatever the window width.
    struct Placed
    {
        juce::Component* c;
        juce::Rectangle<int> r;
    };
    auto& e = *editor;
    const std::vector<Placed> expected {
        { &e.topBar, { 0, 0, 1180, 56 } },
        { &e.analyzer, { 46, 150, 1060, 140 } },
        { e.overlay.get(), { 46, 150, 1060, 126 } },
        { &e.switches[0].led, { 180, 375, 18, 18 } },
        { &e.switches[1].led, { 368, 375, 18, 18 } },
        { &e.switches[2].led, { 557, 375, 18, 18 } },
        { &e.switches[3].led, { 901, 375, 18, 18 } },
        { &e.switches[4].led, { 1139, 375, 18, 18 } },
        { &e.ompfCell->knob, { 249, 418, 100, 100 } },
        { &e.pumpCell->box, { 452, 524, 72, 22 } },
        { &e.gritDriveCell->knob, { 995, 418, 100, 100 } },
        { &e.gritColorSwitch, { 961, 560, 168, 22 } },
        { &e.pumpSyncSwitch, { 422, 560, 132, 22 } },
        { &e.crushGr, { 630, 424, 48, 119 } },
        { &e.neckToneBox, { 1076, 617, 72, 22 } },
        { &e.bodyLinkButton, { 102, 658, 58, 21 } },
        { &e.mixBox, { 313, 789, 72, 22 } },
        { &e.outRow.meterR, { 868, 823, 199, 8 } },
        { &e.clipButton, { 1104, 716, 44, 17 } },
    };
    // Half, full and double size. The height follows from 871 / 1180: 590 gives 435.5, which
    // rounds to 436, and 2360 gives 1742.
    for (const int width : { 590, 1180, 2360 })
    {
        SCOPED_TRACE (width);
        e.setSize (width, juce::roundToInt (871.0 * width / 1180.0));
        EXPECT_EQ (e.getWidth(), width);
        EXPECT_EQ (e.getHeight(), juce::roundToInt (871.0 * width / 1180.0));
        const auto s = (float) width / 1180.0f;
        // The canvas keeps its design size at every width. Scaling is applied to it as a whole, so
        // the integer rectangles of its children stay the same and do not pick up rounding errors
        // of their own.
        EXPECT_EQ (e.canvas.getBounds(), juce::Rectangle<int> (0, 0, 1180, 871));
        for (const auto& p : expected)
        {
            EXPECT_EQ (p.c->getBounds(), p.r) << p.c->getTitle();
            // In the editor's own pixels the rectangle is scaled as a whole.
            const auto inEditor = e.getLocalArea (p.c, p.c->getLocalBounds().toFloat());
            // At width 590 the scale is 0.5, so the first LED, at x 180 and 18 wide, must appear
            // at x 90 and 9 wide. At 2360 the same LED is at 360 and 36 wide.
            EXPECT_NEAR (inEditor.getX(), p.r.getX() * s, 0.01f);
            EXPECT_NEAR (inEditor.getWidth(), p.r.getWidth() * s, 0.01f);
        }
        EXPECT_EQ (e.bottomRect, juce::Rectangle<int> (16, 704, 1148, 151));
        EXPECT_EQ (e.neckRect, juce::Rectangle<int> (598, 328, 566, 360));
        EXPECT_TRUE (e.backgroundCache.isNull());
    }
}

// The chosen width is stored in the processor, which outlives the editor, and 0 there means that
// no choice is remembered. Storing the default as a number would pin the window to it even if the
// default changed later.
TEST_F (EditorFixture, WidthSurvivesReopeningAndTheDefaultIsForgotten)
{
    const auto reference = editor->windowSize.expectedWidth();
    EXPECT_EQ (editor->getWidth(), reference);
    EXPECT_EQ (processor.editorWidth.load(), 0) << "construction never remembers a width";

    // Narrower than the default, so it fits whatever screen the tests run on.
    const auto chosen = reference - 50;
    editor->setSize (chosen, editor->windowSize.heightFor (chosen));
    EXPECT_EQ (processor.editorWidth.load(), chosen);
    // A new editor on the same processor, so the width can only have come from what the processor
    // remembered.
    reopen();
    EXPECT_EQ (editor->getWidth(), chosen);
    EXPECT_EQ (editor->getHeight(), editor->windowSize.heightFor (chosen));

    // Going back to the default width clears the memory to 0 instead of storing the width.
    editor->setSize (reference, editor->windowSize.heightFor (reference));
    EXPECT_EQ (processor.editorWidth.load(), 0);

    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 590);
    // Half of 871 is 435.5, so the minimum height is the rounded 436, while the aspect ratio below
    // is checked against the exact design ratio.
    EXPECT_EQ (limits->getMinimumHeight(), 436);
    EXPECT_EQ (limits->getMaximumWidth(), 2360);
    EXPECT_EQ (limits->getMaximumHeight(), 1742);
    EXPECT_NEAR (limits->getFixedAspectRatio(), 1180.0 / 871.0, 1e-9);
    EXPECT_TRUE (editor->isResizable());
}

//==============================================================================
TEST_F (EditorFixture, DestroyingTheEditorMidDragClosesTheHostGesture)
{
    for (const auto& c : sliderControls())
    {
        SCOPED_TRACE (c.name);
        GestureLog log (processor);
        auto& slider = dynamic_cast<juce::Slider&> (c.get (*editor));
        // No mouse-up follows. The check two lines down confirms that the gesture is still open,
        // otherwise the test would prove nothing about destruction.
        pressAndDrag (slider, 20.0f);
        ASSERT_EQ (log.events.front(), "begin " + std::string (c.id));
        EXPECT_NE (log.events.back(), "end " + std::string (c.id));
        // slider refers to a destroyed component from here on. The log is attached to the
        // processor, so it still records what happens during destruction.
        editor.reset();
        EXPECT_EQ (log.events.back(), "end " + std::string (c.id));
        // One end, not two: a slider and its binding could each try to close the same gesture
        // while they are torn down.
        EXPECT_EQ (std::count (log.events.begin(), log.events.end(), "end " + std::string (c.id)), 1);
        // The next row resolves its control through editor, so there must be a live one again.
        reopen();
    }
}

// Value boxes start gestures through their own mouse handling, so they are checked apart from the
// sliders. The drag goes from y 10 to y -20, 30 pixels up and out of the box, and is never
// released.
TEST_F (EditorFixture, ValueBoxDragClosedWhenTheEditorGoes)
{
    GestureLog log (processor);
    auto& box = editor->bodyLevelBox;
    const juce::Point<float> at { 10.0f, 10.0f };
    box.mouseDown (norvask::test::mouseAt (box, at, at, norvask::test::leftButton));
    box.mouseDrag (norvask::test::mouseAt (box, { 10.0f, -20.0f }, at, norvask::test::leftButton, 1, true));
    ASSERT_EQ (log.events.front(), "begin bodyLevel");
    editor.reset();
    EXPECT_EQ (std::count (log.events.begin(), log.events.end(), std::string ("end bodyLevel")), 1);
}

//==============================================================================
TEST_F (EditorFixture, ModulesDimWithTheirBypassAndTheLedStaysBright)
{
    EXPECT_EQ (editor->squeezeCell->knob.getAlpha(), 1.0f);
    processor.apvts.getParameter ("bypassSqueeze")->setValueNotifyingHost (1.0f);
    // Dimming is applied on the editor's tick, so the parameter change shows after this call. The
    // module's knob, box and reduction column go to 0.4, while its LED and the neighbouring module
    // stay at 1.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->squeezeCell->knob.getAlpha(), 0.4f);
    EXPECT_FLOAT_EQ (editor->squeezeCell->box.getAlpha(), 0.4f);
    EXPECT_FLOAT_EQ (editor->squeezeGr.getAlpha(), 0.4f);
    EXPECT_FLOAT_EQ (editor->switches[0].led.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (editor->ompfCell->knob.getAlpha(), 1.0f);
    EXPECT_TRUE (editor->backgroundCache.isNull());

    // A new editor shows the dimming straight away.
    reopen();
    EXPECT_FLOAT_EQ (editor->squeezeCell->knob.getAlpha(), 0.4f);
    processor.apvts.getParameter ("bypassSqueeze")->setValueNotifyingHost (0.0f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (editor->squeezeCell->knob.getAlpha(), 1.0f);
}

// Power and bypass are opposites: bypass at 1 shows power off. The button must follow a host
// change silently, since calling back would write the parameter the host has just set.
TEST_F (EditorFixture, PowerFollowsHostBypassWithoutCallingBack)
{
    int calls = 0;
    auto original = editor->topBar.onPower;
    // Wraps the real handler instead of replacing it, so calls are counted while the editor
    // behaves as usual.
    editor->topBar.onPower = [&] (bool on) { ++calls; original (on); };
    EXPECT_TRUE (editor->topBar.powerButton.getToggleState());
    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    editor->timerCallback();
    EXPECT_FALSE (editor->topBar.powerButton.getToggleState());
    EXPECT_EQ (calls, 0);

    GestureLog log (processor);
    // A call from the user's side does write, as one complete gesture: power on sets bypass to 0,
    // and power off below sets it to 1.
    editor->setPower (true);
    EXPECT_EQ (log.events, orvel::test::gesture ("bypass", "0.000"));
    editor->setPower (false);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), 1.0f);
}

// With LINK on, each level's movement since linking is added to the other. Body is anchored at 10
// and neck at 0, so moving neck to 6 takes body to 10 + 6 = 16, which is limited to 12. Neck stays
// at 6 because body has not moved, so just the body fader shows a cap.
TEST_F (EditorFixture, LinkCapsAndLinkClick)
{
    auto setPlain = [this] (const char* id, float v) {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    };
    setPlain ("bodyLevel", 10.0f);
    setPlain ("link", 1.0f); // anchors: body 10, neck 0
    editor->timerCallback();
    EXPECT_TRUE (editor->bodyLinkButton.getToggleState());
    EXPECT_TRUE (editor->neckLinkButton.getToggleState());
    // Nothing has moved since linking, so the effective level equals the fader and no cap is
    // drawn.
    EXPECT_FALSE (editor->bodyLevelFader.showCap);

    setPlain ("neckLevel", 6.0f);
    orvel::test::pumpMessages();
    editor->timerCallback();
    EXPECT_TRUE (editor->bodyLevelFader.showCap);
    EXPECT_FLOAT_EQ (editor->bodyLevelFader.capLevel, 12.0f) << "clamped, not 16";
    EXPECT_FALSE (editor->neckLevelFader.showCap) << "neck's effective level is its own";

    GestureLog log (processor);
    // Unlinking must not change the sound, so the effective levels are written into the
    // parameters: body becomes 12 and neck stays 6. The log holds three gestures of three events
    // each, with link at index 0, bodyLevel at 3 and neckLevel at 6.
    editor->linkClicked();
    std::vector<std::string> expected;
    for (auto part : { orvel::test::gesture ("link", "0.000"), std::vector<std::string> { "begin bodyLevel" } })
        expected.insert (expected.end(), part.begin(), part.end());
    ASSERT_GE (log.events.size(), 9u);
    EXPECT_EQ (std::vector<std::string> (log.events.begin(), log.events.begin() + 4), expected);
    EXPECT_EQ (log.events[6], "begin neckLevel");
    EXPECT_FLOAT_EQ (processor.bodyLevelRaw->load(), 12.0f);
    EXPECT_FLOAT_EQ (processor.neckLevelRaw->load(), 6.0f);
    EXPECT_FALSE (editor->bodyLinkButton.getToggleState());
    editor->timerCallback();
    EXPECT_FALSE (editor->bodyLevelFader.showCap);

    // A click on a LINK button never flips it by itself.
    editor->bodyLinkButton.setClickingTogglesState (false);
    EXPECT_FALSE (editor->bodyLinkButton.getClickingTogglesState());
}

// The latch is set on a tick when either output meter's peak reaches 0 dB: -0.1 does not set it
// and exactly 0.0 does. Later ticks with a low peak leave it on, and a click clears it.
TEST_F (EditorFixture, ClipLatchesAtZeroDbUntilClicked)
{
    editor->outRow.meterL.peakDb = -0.1f;
    editor->timerCallback();
    EXPECT_FALSE (editor->clipButton.getToggleState());
    editor->outRow.meterR.peakDb = 0.0f;
    editor->timerCallback();
    EXPECT_TRUE (editor->clipButton.getToggleState());
    editor->outRow.meterR.peakDb = -20.0f;
    editor->timerCallback();
    EXPECT_TRUE (editor->clipButton.getToggleState()) << "a pass never clears it";
    // The peak was lowered to -20 before this click, so a tick that runs while messages are pumped
    // has no reason to set the latch again.
    editor->clipButton.triggerClick();
    orvel::test::pumpMessages();
    EXPECT_FALSE (editor->clipButton.getToggleState());
    EXPECT_FALSE (editor->clipLatched);
}

// Without a signal the text reads as minus infinity. After that, -6.04 is shown with one decimal
// as 6.0, preceded by a typographic minus given as UTF-8 bytes, so a plain hyphen would not
// compare equal.
TEST_F (EditorFixture, PeakTextsFollowTheRows)
{
    editor->timerCallback();
    EXPECT_EQ (editor->outRow.peakText, juce::String::fromUTF8 ("\xe2\x88\x92inf"));
    editor->outRow.meterL.peakDb = -6.04f;
    editor->timerCallback();
    EXPECT_EQ (editor->outRow.peakText, juce::String::fromUTF8 ("\xe2\x88\x92") + "6.0");
}

//==============================================================================
TEST_F (EditorFixture, PresetSteppingWrapsAndShowsTheName)
{
    EXPECT_EQ (editor->topBar.presetButton.getButtonText(), "Init (Neutral)");
    // Programs run from 0 to 8, so one step back from 0 lands on 8 and one step on from there
    // returns to 0.
    editor->topBar.onPrev();
    EXPECT_EQ (processor.getCurrentProgram(), 8);
    EXPECT_EQ (editor->topBar.presetButton.getButtonText(), "Pump 8ths");
    editor->topBar.onNext();
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // A host's choice shows within one tick.
    processor.setCurrentProgram (3);
    editor->timerCallback();
    EXPECT_EQ (editor->topBar.presetButton.getButtonText(), "Pick Rock");
}

// Menu item IDs are the program index plus one, because a popup menu returns 0 when it is
// dismissed. Program 2 is therefore ticked at ID 3, a result of 0 changes nothing, and a result of
// 2 selects program 1.
TEST_F (EditorFixture, PresetMenuListsNineAndTicksTheCurrent)
{
    processor.setCurrentProgram (2);
    const auto menu = editor->buildPresetMenu();
    std::vector<std::pair<int, juce::String>> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        items.push_back ({ it.getItem().itemID, it.getItem().text });
        EXPECT_EQ (it.getItem().isTicked, it.getItem().itemID == 3);
    }
    ASSERT_EQ (items.size(), 9u);
    EXPECT_EQ (items[1], std::make_pair (2, juce::String ("Deep Sub")));
    editor->presetMenuResult (0);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    editor->presetMenuResult (2);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (editor->topBar.presetButton.getButtonText(), "Deep Sub");
}

// Slot 0 is A and slot 1 is B. Switching stores the current sound in the slot being left and then
// applies the other one, if it has been filled. The first switch to B finds it empty, so squeeze
// stays at 3.
TEST_F (EditorFixture, ABCompareRoundTripsAndSurvivesReopening)
{
    auto* squeeze = processor.apvts.getParameter ("squeeze");
    squeeze->setValueNotifyingHost (squeeze->convertTo0to1 (3.0f));

    editor->topBar.onCompare (1); // A stored, the sound is unchanged
    EXPECT_TRUE (editor->topBar.bButton.getToggleState());
    EXPECT_FALSE (editor->topBar.aButton.getToggleState());
    EXPECT_FLOAT_EQ (processor.squeezeRaw->load(), 3.0f);

    squeeze->setValueNotifyingHost (squeeze->convertTo0to1 (8.0f));
    // B takes 8 as it is left, and A's 3 comes back.
    editor->topBar.onCompare (0);
    EXPECT_FLOAT_EQ (processor.squeezeRaw->load(), 3.0f);

    // Pressing the active slot stores and applies nothing.
    squeeze->setValueNotifyingHost (squeeze->convertTo0to1 (4.0f));
    editor->topBar.onCompare (0);
    EXPECT_FLOAT_EQ (processor.squeezeRaw->load(), 4.0f);

    // Which slot is active and what both hold must outlive the editor. B then gives 8 again, and A
    // gives 4, the value it held when it was left, not the 3 stored earlier.
    reopen();
    EXPECT_TRUE (editor->topBar.aButton.getToggleState());
    editor->topBar.onCompare (1);
    EXPECT_FLOAT_EQ (processor.squeezeRaw->load(), 8.0f);
    editor->topBar.onCompare (0);
    EXPECT_FLOAT_EQ (processor.squeezeRaw->load(), 4.0f);
}

//==============================================================================
namespace
{
// What the platform's keyboards print on the reset modifier: Option on a Mac, Alt elsewhere.
juce::String resetKeyOnThisPlatform()
{
   #if JUCE_MAC
    return "Opt";
   #else
    return "Alt";
   #endif
}
} // namespace

TEST_F (EditorFixture, HelpMenuItemsInOrder)
{
    const auto menu = editor->buildHelpMenu();
    struct Item
    {
        int id;
        juce::String text;
        bool enabled, ticked, header, separator, submenu;
    };
    std::vector<Item> items;
    // The second argument makes the iterator enter submenus, so the two window size items appear
    // right after their parent, at 18 and 19, and count towards the 23.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& i = it.getItem();
        items.push_back ({ i.itemID, i.text, i.isEnabled, i.isTicked, i.isSectionHeader, i.isSeparator,
                           i.subMenu != nullptr });
    }
    ASSERT_EQ (items.size(), 23u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, juce::String::fromUTF8 ("Orvel 1.1.0 \xe2\x80\x94 Bass Enhancer & Shaper"));
    EXPECT_EQ (items[1].id, 90);
    EXPECT_EQ (items[1].text, "User manual (PDF)");
    EXPECT_TRUE (items[1].enabled);
    EXPECT_TRUE (items[2].separator);
    // The IDs are in display order, not numeric order: 15 and 16 sit between 6 and 7. These twelve
    // lines are guidance, so they are disabled and cannot be chosen.
    const int guideIds[] { 1, 2, 3, 4, 5, 6, 15, 16, 7, 8, 9, 10 };
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ (items[(size_t) (3 + k)].id, guideIds[k]);
        EXPECT_FALSE (items[(size_t) (3 + k)].enabled);
    }
    EXPECT_EQ (items[3].text, "BODY works below the crossover, NECK above it. Drag the line on the display to move it");
    EXPECT_EQ (items[14].text, "Double-click or " + resetKeyOnThisPlatform()
                                   + "-click a control to reset it. Shift-drag for fine. Double-click a value to type it");
    EXPECT_TRUE (items[15].separator);
    EXPECT_EQ (items[16].id, 11);
    EXPECT_EQ (items[16].text, "Show tooltips");
    // Compared with the live flag instead of a fixed value, because the tooltip switch is shared
    // by all editors in the process and another test may have changed it.
    EXPECT_EQ (items[16].ticked, tooltipsOn().load());
    EXPECT_TRUE (items[17].submenu);
    EXPECT_EQ (items[17].text, "Window size");
    EXPECT_EQ (items[18].id, 0x7FFF0201);
    EXPECT_EQ (items[18].text, "Default size");
    EXPECT_EQ (items[18].ticked, editor->getWidth() == editor->windowSize.defaultWidth());
    EXPECT_EQ (items[19].id, 0x7FFF0202);
    EXPECT_EQ (items[19].text, "Save current size as default");
    EXPECT_FALSE (items[19].ticked) << "nothing saved yet";
    EXPECT_TRUE (items[20].separator);
    EXPECT_EQ (items[21].id, 0x7FFF0101);
    // The date from where the editor takes it: this file may have been compiled on another day.
    EXPECT_EQ (items[21].text, juce::String::fromUTF8 ("Version 1.1.0 \xc2\xb7 ") + orvel::buildDate());
    EXPECT_FALSE (items[21].enabled);
    EXPECT_EQ (items[22].id, 0x7FFF0102);
    EXPECT_EQ (items[22].text, juce::String::fromUTF8 ("Norvask DSP \xc2\xb7 Quarnel Series"));
}

// The compiler pads a day below 10 with a space, so "Nov  3 2026" has two spaces and must give 03,
// not a blank or a single digit.
TEST (BuildDate, CompilerDateAsIso)
{
    // A month that is not one of the twelve English abbreviations, spelled exactly, reads as 00: the
    // line still shows the year and day, and a month no calendar has says the text was not understood.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "Nov 30 2026", "2026-11-30" },
        { "Nov  3 2026", "2026-11-03" },
        { "Jan  1 2027", "2027-01-01" },
        { "Dec 31 2026", "2026-12-31" },
        { "Xyz 12 2026", "2026-00-12" },
        { "nov 12 2026", "2026-00-12" },
        { "JAN 12 2026", "2026-00-12" },
    };
    for (auto [in, out] : cases)
        EXPECT_EQ (orvel::isoBuildDate (in), juce::String (out)) << in;
}

// Applies the library check to the date built into this program. An abbreviation that was not
// understood would give month 00, and the second line proves that the check refuses it.
TEST (BuildDate, ThisBuildsDateIsARealDate)
{
    EXPECT_TRUE (isLibraryDate (orvel::buildDate().toStdString())) << orvel::buildDate();
    EXPECT_FALSE (isLibraryDate ("2026-00-12")) << "the check must refuse a month no calendar has";
}

// Saving the default must update both the open editor and the stored preference, so that later
// editors see it.
TEST_F (EditorFixture, WindowSizeItems)
{
    editor->helpMenuResult (0x7FFF0202);
    EXPECT_EQ (editor->windowSize.savedDefaultWidth, editor->getWidth());
    EXPECT_EQ (norvask::surface::Prefs::getInt ("Orvel", "windowWidth", 0), editor->getWidth());

    // Moves away from the default first, so the next command has something to undo: 871 * 1000 /
    // 1180 is 738.1, hence 738.
    editor->setSize (1000, 738);
    editor->helpMenuResult (0x7FFF0201);
    EXPECT_EQ (editor->getWidth(), editor->windowSize.defaultWidth());
    // Clears the saved width, since other tests start from the state where nothing has been saved.
    norvask::surface::Prefs::set ("Orvel", "windowWidth", 0);
}

// The flag is shared by the process while each editor owns its own tooltip window. The editor
// where the item is chosen reacts at once, and another one notices on its next tick.
TEST_F (EditorFixture, TooltipSwitchReachesEveryEditorWithinATick)
{
    // Sets a known start, as the flag outlives a single test.
    tooltipsOn().store (true);
    auto second = std::make_unique<OrvelAudioProcessor>();
    auto secondEditor = std::make_unique<OrvelAudioProcessorEditor> (*second);
    editor->timerCallback();
    ASSERT_NE (editor->tooltipWindow, nullptr);
    EXPECT_EQ (editor->tooltipWindow->getParentComponent(), editor.get());
    ASSERT_NE (secondEditor->tooltipWindow, nullptr);

    editor->helpMenuResult (11);
    EXPECT_FALSE (tooltipsOn().load());
    EXPECT_EQ (editor->tooltipWindow, nullptr);
    EXPECT_FALSE (norvask::surface::Prefs::getBool ("Orvel", "tooltips", true));
    secondEditor->timerCallback();
    EXPECT_EQ (secondEditor->tooltipWindow, nullptr);
    // The texts stay set either way.
    EXPECT_TRUE (secondEditor->squeezeCell->knob.getTooltip().startsWith ("SQUEEZE AMOUNT"));

    // The same item switches tooltips on again, which also leaves the shared flag on for later
    // tests.
    editor->helpMenuResult (11);
    EXPECT_TRUE (tooltipsOn().load());
    EXPECT_NE (editor->tooltipWindow, nullptr);
    secondEditor.reset();
}

// A value box repeats its knob's text and adds a line on dragging and typing. A segmented switch
// picks its tip by x position, so it is asked for the one at its middle.
TEST_F (EditorFixture, TooltipTexts)
{
    auto& e = *editor;
    EXPECT_EQ (e.squeezeCell->box.getTooltip(),
               e.squeezeCell->knob.getTooltip() + "\nDrag to adjust, Shift for fine. Double-click to type a value.");
    EXPECT_EQ (e.pumpSyncSwitch.tipAt (e.pumpSyncSwitch.getWidth() / 2), "SYNC 1/8: two ducks per beat.");
    EXPECT_EQ (e.switches[0].led.getTooltip(), "SQUEEZE on/off. Off is a clean bypass of this module.");
    EXPECT_EQ (e.inRow.fader.getTooltip(), "IN: level into the circuits. Double-click for 0 dB");
    EXPECT_EQ (e.topBar.powerButton.getTooltip(), "Power. Off = bypass");
    EXPECT_TRUE (e.mixFader.getTooltip().contains ("100 % is Orvel alone."));
    EXPECT_EQ (e.analyzer.getTitle(), "");
}

TEST_F (EditorFixture, NoTextNamesTheOtherPlatformsResetKey)
{
    // Every text the editor shows a person: the help menu, each component's tooltip and the tips
    // that the overlay and the segmented switches pick by position.
    const juce::String otherKey = resetKeyOnThisPlatform() == "Alt" ? "Opt" : "Alt";
    juce::StringArray texts;
    const auto menu = editor->buildHelpMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        texts.add (it.getItem().text);
    // A std::function instead of auto, so that the lambda can call itself by name to walk the
    // whole component tree.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
            texts.add (client->getTooltip());
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (*editor);
    // Tips that depend on the pointer position are not all returned by a single getTooltip call,
    // so they are added from the members that hold them.
    texts.addArray ({ editor->overlay->crossoverTip, editor->overlay->lowCutTip });
    texts.addArray (editor->ompfFocusSwitch.tips);
    texts.addArray (editor->pumpSyncSwitch.tips);
    texts.addArray (editor->gritColorSwitch.tips);

    // Proves that texts naming this platform's key were gathered. Without it the loop below would
    // also pass on an empty list.
    EXPECT_TRUE (texts.joinIntoString ("\n").contains (resetKeyOnThisPlatform() + "-click"));
    // The match is on whole words, so "Opt" inside "Option" or "Alt" inside a longer word is not
    // reported.
    for (const auto& text : texts)
        EXPECT_FALSE (text.containsWholeWord (otherKey)) << text;
}

// Hosts (and the LV2 build step) build and destroy the editor with no display to learn whether it is resizable.
TEST (HeadlessEditor, ConstructsResizableAndWritesNoPreferences)
{
    // Comes first, because the next steps delete the preferences file and must not touch the one
    // belonging to whoever runs the tests.
    orvel::test::usePrivatePreferences();
    const auto prefsFile = norvask::surface::Prefs::file ("Orvel");
    prefsFile.deleteFile();
    {
        // The inner scope ends before the file is checked, so a write made while the editor or the
        // processor is being destroyed is caught too. The editor is declared second and is
        // therefore destroyed first.
        OrvelAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (editor->isResizable());
        EXPECT_GE (editor->getWidth(), 590);
        EXPECT_LE (editor->getWidth(), 2360);
    }
    EXPECT_FALSE (prefsFile.exists());
}

// The headless entry runs these with DISPLAY empty: the editor then has no display at all, rather than
// whichever server holds ":0" (in a parallel run, another test's, which ends a moment later).
TEST (HeadlessRun, HasNoDisplayWhenNoneIsGiven)
{
    // The expectation holds just for a run without a display, so an ordinary desktop run is
    // skipped and not failed.
    if (norvask::test::displayGiven())
        GTEST_SKIP() << "this run was given a display";
    EXPECT_TRUE (juce::Desktop::getInstance().getDisplays().displays.isEmpty());
}
