// Drag rules, resets and gestures of the value controls, seen from the host's side.
#include "ToolkitTestSupport.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/surface/ValuePanels.h"
#include "toolkit/ui/ValueControls.h"

using namespace norvask;
namespace fx = norvask::test;
using norvask::test::dragThrough;
using norvask::test::GestureLog;
using norvask::test::mouseAt;

namespace
{
// SliderParameterAttachment refers to both the slider and the parameter and unregisters from them
// when destroyed, so a Bound must be declared after its widget and go first. It also gives the
// slider the parameter's range, and sendInitialUpdate brings in the current value.
struct Bound
{
    // Each widget edits the parameter through a JUCE slider attachment, as an editor would.
    explicit Bound (juce::Slider& s, juce::RangedAudioParameter& p) : attachment (p, s) { attachment.sendInitialUpdate(); }
    juce::SliderParameterAttachment attachment;
};

// GoogleTest builds a new fixture for each test, so amount starts at 50 and gain at 0. Cases in a
// loop share proc, which is why they set their own start value.
struct ValueControlsTest : ::testing::Test
{
    NorvaskLookAndFeel lookAndFeel;
    fx::TestProcessor proc;
};
} // namespace

//==============================================================================
TEST_F (ValueControlsTest, ValueBoxDragFollowsPixelRule)
{
    // y grows downward, so a negative dy is a drag up. From 50, a drag of 38 px down takes off 100
    // * 38 / 190 = 20 and leaves 30.
    struct Case { float start; float dy; bool shift; float expected; };
    // amount: 0..100. 190 px cross the range, 760 with Shift; up raises; the ends hold.
    const Case cases[] = {
        { 0.0f,  -190.0f, false, 100.0f },
        { 0.0f,   -95.0f, false,  50.0f },
        { 0.0f,  -190.0f, true,   25.0f },
        { 0.0f,  -760.0f, true,  100.0f },
        { 50.0f,   38.0f, false,  30.0f },
        { 50.0f, -400.0f, false, 100.0f },
        { 50.0f,  400.0f, false,   0.0f },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        Bound bound (slider, *proc.amount);
        ui::ValueBox box (slider);
        box.setBounds (0, 0, 60, 20);
        // Set before the log starts listening, so that the log holds only what the drag causes.
        slider.setValue (c.start, juce::sendNotificationSync);

        GestureLog log (*proc.amount);
        const auto mods = c.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        // Two drag events check that distance is taken from the press point and not summed: for dy
        // -95 the events lie 47.5 and 95 px away, giving 25 and then 50, where a sum would end at
        // 75.
        dragThrough (box, { 30, 10 }, { { 30, 10 + c.dy * 0.5f }, { 30, 10 + c.dy } }, mods);

        SCOPED_TRACE (testing::Message() << "start " << c.start << " dy " << c.dy << " shift " << c.shift);
        EXPECT_NEAR (proc.amount->get(), c.expected, 1.0e-3);
        EXPECT_TRUE (log.isOneGestureWithSets()) << log.kinds();
    }
}

TEST_F (ValueControlsTest, ValueBoxShiftAppliesToWholeDistanceAtOnce)
{
    juce::Slider slider;
    Bound bound (slider, *proc.amount);
    ui::ValueBox box (slider);
    slider.setValue (0.0, juce::sendNotificationSync);

    const juce::Point<float> down { 10, 100 };
    box.mouseDown (mouseAt (box, down, down, fx::leftButton));
    box.mouseDrag (mouseAt (box, { 10, 24 }, down, fx::leftButton, 1, true));
    EXPECT_NEAR (proc.amount->get(), 40.0f, 1.0e-3);   // 76 px of 190
    // The pointer stays put and only Shift is added, yet the value must fall from 40 to 10, so the
    // box has to rescale the whole distance from the press and not just later movement.
    box.mouseDrag (mouseAt (box, { 10, 24 }, down, fx::leftButton.withFlags (juce::ModifierKeys::shiftModifier), 1, true));
    EXPECT_NEAR (proc.amount->get(), 10.0f, 1.0e-3);   // 76 px of 760
    box.mouseUp (mouseAt (box, { 10, 24 }, down, {}));
}

TEST_F (ValueControlsTest, ValueBoxPressWithoutMoveIsEmptyGesture)
{
    juce::Slider slider;
    Bound bound (slider, *proc.amount);
    ui::ValueBox box (slider);
    GestureLog log (*proc.amount);
    // With an empty path dragThrough sends just a press and a release, so the host hears begin and
    // end with no value between.
    dragThrough (box, { 5, 5 }, {});
    EXPECT_EQ (log.kinds(), "be");
}

TEST_F (ValueControlsTest, ValueBoxDestroyedMidDragEndsGesture)
{
    juce::Slider slider;
    Bound bound (slider, *proc.amount);
    // The log and the attachment live outside the inner block, so they still listen when the box
    // is destroyed. No mouseUp is sent, so the closing 'e' has to come from that destruction.
    GestureLog log (*proc.amount);
    {
        ui::ValueBox box (slider);
        box.mouseDown (mouseAt (box, { 5, 5 }, { 5, 5 }, fx::leftButton));
        box.mouseDrag (mouseAt (box, { 5, -20 }, { 5, 5 }, fx::leftButton, 1, true));
    }
    EXPECT_TRUE (log.isOneGestureWithSets()) << log.kinds();
}

TEST_F (ValueControlsTest, ValueBoxOnCentreZeroFaderUsesFaderMapping)
{
    // The drag moves the fader's proportion, not its value: 190 px is the full length and 0 dB
    // sits at 0.5. 38 px up gives 0.5 + 0.2 = 0.7, which is 0.2 / 0.5 of the upper 12 dB, or 4.8;
    // a straight 36 dB scale would give 7.2. 38 px down gives 0.3, or -9.6.
    struct Case { float dy; float expected; };
    for (auto c : { Case { -95.0f, 12.0f }, Case { 95.0f, -24.0f }, Case { -38.0f, 4.8f }, Case { 38.0f, -9.6f } })
    {
        ui::Fader fader (amber, {});
        fader.centreZero = true;
        Bound bound (fader, *proc.gain);
        fader.setValue (0.0, juce::sendNotificationSync);
        ui::ValueBox box (fader);

        dragThrough (box, { 5, 100 }, { { 5, 100 + c.dy } });
        EXPECT_NEAR (proc.gain->get(), c.expected, 1.0e-3) << "dy " << c.dy;
    }
}

TEST_F (ValueControlsTest, FaderCentreZeroMapping)
{
    // With centreZero each side of 0 gets half the length on its own scale: for -24..12, -12 lies
    // at 0.5 - 0.5 * 12 / 24 = 0.25 and 6 at 0.5 + 0.5 * 6 / 12 = 0.75. Each row is checked in
    // both directions, so the two mappings must stay inverse.
    struct Case { double lo, hi; bool centreZero; double value, proportion; };
    const Case cases[] = {
        { -24, 12, true,    0, 0.5 },
        { -24, 12, true,  -12, 0.25 },
        { -24, 12, true,    6, 0.75 },
        { -24, 12, true,  -24, 0.0 },
        { -24, 12, true,   12, 1.0 },
        { -24, 12, false,   0, 24.0 / 36.0 },
        { -12, 12, true,    6, 0.75 },   // symmetric: same as plain
        { -12, 12, false,   6, 0.75 },
        {   0, 100, true,  25, 0.25 },   // range not spanning 0: plain
    };

    for (const auto& c : cases)
    {
        ui::Fader fader (amber, {});
        fader.setRange (c.lo, c.hi);
        fader.centreZero = c.centreZero;
        SCOPED_TRACE (testing::Message() << c.lo << ".." << c.hi << " cz " << c.centreZero << " v " << c.value);
        EXPECT_NEAR (fader.valueToProportionOfLength (c.value), c.proportion, 1.0e-9);
        EXPECT_NEAR (fader.proportionOfLengthToValue (c.proportion), c.value, 1.0e-9);
    }

    ui::Fader fader (amber, {});
    fader.setRange (-24, 12);
    fader.centreZero = true;
    // Values outside the range are held exactly at the ends, not extrapolated.
    EXPECT_EQ (fader.valueToProportionOfLength (40.0), 1.0);
    EXPECT_EQ (fader.valueToProportionOfLength (-40.0), 0.0);
}

TEST_F (ValueControlsTest, FaderMouseMapsAcrossThumbInsetAsOneGesture)
{
    // 220 x 34: JUCE's thumb radius 12 leaves 196 px of travel from x = 12.
    ui::Fader fader (amber, {});
    fader.setLookAndFeel (&lookAndFeel);
    fader.centreZero = true;
    Bound bound (fader, *proc.gain);
    fader.setBounds (0, 0, 220, 34);

    GestureLog log (*proc.gain);
    // The press at 110 maps to (110 - 12) / 196 = 0.5, which is 0 dB, where gain already stands.
    // The drag to 159 maps to 147 / 196 = 0.75, halfway up the positive side.
    dragThrough (fader, { 110, 17 }, { { 159, 17 } });
    EXPECT_NEAR (proc.gain->get(), 6.0f, 1.0e-3);   // 0.75 of the travel
    EXPECT_TRUE (log.isOneGestureWithSets()) << log.kinds();
    fader.setLookAndFeel (nullptr);
}

TEST_F (ValueControlsTest, KnobVerticalDragCrossesRangeIn190Pixels)
{
    struct Case { float dy; float expected; };
    for (auto c : { Case { -95.0f, 50.0f }, Case { -190.0f, 100.0f }, Case { -300.0f, 100.0f }, Case { 19.0f, 0.0f } })
    {
        ui::Knob knob (amber);
        Bound bound (knob, *proc.amount);
        knob.setBounds (0, 0, 100, 100);
        knob.setValue (0.0, juce::sendNotificationSync);

        GestureLog log (*proc.amount);
        dragThrough (knob, { 50, 50 }, { { 50, 50 + c.dy } });
        EXPECT_NEAR (proc.amount->get(), c.expected, 1.0e-3) << "dy " << c.dy;
        // The downward case stays at 0 and need not set a value, so only the first and last events
        // are checked.
        EXPECT_EQ (log.kinds().front(), 'b');
        EXPECT_EQ (log.kinds().back(), 'e');
    }
}

TEST_F (ValueControlsTest, ProKnobShiftDragIsFine)
{
    surface::ProKnob knob (amber);
    Bound bound (knob, *proc.amount);
    knob.setBounds (0, 0, 100, 100);

    std::vector<juce::Point<float>> path;
    for (int i = 1; i <= 10; ++i)
        path.push_back ({ 50.0f, 50.0f - 5.0f * (float) i });

    knob.setValue (0.0, juce::sendNotificationSync);
    dragThrough (knob, { 50, 50 }, path);
    const auto plain = proc.amount->get();

    knob.setValue (0.0, juce::sendNotificationSync);
    dragThrough (knob, { 50, 50 }, path, juce::ModifierKeys::shiftModifier);
    const auto fine = proc.amount->get();

    EXPECT_NEAR (plain, 100.0f * 50.0f / 190.0f, 1.0e-3);
    // The fine drag is bounded, not pinned to a number: it has to move the knob, but by less than
    // a tenth of the plain drag's 26.3, so below about 2.63.
    EXPECT_GT (fine, 0.0f);
    EXPECT_LT (fine, plain / 10.0f);
    EXPECT_FALSE (knob.getWantsKeyboardFocus());
}

//==============================================================================
template <typename Widget>
struct ResetCase
{
    // There is no general definition because the widgets' constructors differ. A type added to
    // ResetWidgets needs its own specialisation, placed before the typed tests, or the test
    // program does not link.
    static std::unique_ptr<Widget> make();
};

template <> std::unique_ptr<surface::ProKnob> ResetCase<surface::ProKnob>::make()
{
    return std::make_unique<surface::ProKnob> (amber);
}

template <> std::unique_ptr<surface::AltReset<ui::Fader>> ResetCase<surface::AltReset<ui::Fader>>::make()
{
    return std::make_unique<surface::AltReset<ui::Fader>> (amber, juce::Array<float>());
}

template <typename Widget>
struct AltResetTest : ValueControlsTest {};

using ResetWidgets = ::testing::Types<surface::ProKnob, surface::AltReset<ui::Fader>>;
TYPED_TEST_SUITE (AltResetTest, ResetWidgets);

TYPED_TEST (AltResetTest, AltClickResetsAsOneGestureOnlyWhenEnabled)
{
    // Extra modifiers beside Alt must not stop the reset, while Alt with the return value disabled
    // acts as a plain press.
    struct Case { bool enabled; juce::ModifierKeys mods; bool resets; };
    const Case cases[] = {
        { true,  juce::ModifierKeys::altModifier, true },
        { true,  juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier, true },
        { true,  juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier, true },
        { false, juce::ModifierKeys::altModifier, false },
        { true,  {}, false },
    };

    for (const auto& c : cases)
    {
        auto widget = ResetCase<TypeParam>::make();
        widget->setLookAndFeel (&this->lookAndFeel);
        Bound bound (*widget, *this->proc.gain);
        widget->setBounds (0, 0, 100, 100);
        widget->setValue (-20.0, juce::sendNotificationSync);
        // 3 differs from both the start value of -20 and gain's own default of 0, so landing on it
        // shows that this return value was used.
        widget->setDoubleClickReturnValue (c.enabled, 3.0);

        GestureLog log (*this->proc.gain);
        // Press near the left/top so a plain press would not land on 3 by accident.
        const juce::Point<float> at { 40, 50 };
        widget->mouseDown (mouseAt (*widget, at, at, c.mods.withFlags (juce::ModifierKeys::leftButtonModifier)));
        // Taken before the drag and release, to tell a reset made in the press from one made
        // later.
        const auto afterPress = log.kinds();
        widget->mouseDrag (mouseAt (*widget, { 40, 30 }, at, c.mods.withFlags (juce::ModifierKeys::leftButtonModifier), 1, true));
        widget->mouseUp (mouseAt (*widget, { 40, 30 }, at, c.mods, 1, true));

        SCOPED_TRACE (testing::Message() << "enabled " << c.enabled << " mods " << c.mods.getRawFlags());
        if (c.resets)
        {
            EXPECT_EQ (afterPress, "bse");                 // complete before the press returns
            EXPECT_EQ (log.kinds(), "bse");                 // and no drag follows
            EXPECT_NEAR (this->proc.gain->get(), 3.0f, 1.0e-4);
        }
        else
        {
            EXPECT_EQ (afterPress.substr (0, 1), "b");     // a plain press starts a drag
            EXPECT_TRUE (log.kinds().back() == 'e');
            EXPECT_GT (std::abs (this->proc.gain->get() - 3.0f), 0.5f);
        }
        widget->setLookAndFeel (nullptr);
    }
}

TYPED_TEST (AltResetTest, DoubleClickResetsThroughJuce)
{
    auto widget = ResetCase<TypeParam>::make();
    Bound bound (*widget, *this->proc.gain);
    widget->setBounds (0, 0, 100, 100);
    widget->setValue (-20.0, juce::sendNotificationSync);
    widget->setDoubleClickReturnValue (true, 3.0);

    GestureLog log (*this->proc.gain);
    // Only the double-click handler is called, with no press or release around it, so the whole
    // gesture has to come from that one call.
    widget->mouseDoubleClick (mouseAt (*widget, { 40, 50 }, { 40, 50 }, fx::leftButton, 2));
    EXPECT_EQ (log.kinds(), "bse");
    EXPECT_NEAR (this->proc.gain->get(), 3.0f, 1.0e-4);
}
