// Typed value entry of the panel value box: what it accepts, how it closes, what the host hears.
#include "ToolkitTestSupport.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/surface/ValuePanels.h"

using namespace norvask;
namespace fx = norvask::test;
using norvask::test::GestureLog;
using norvask::test::pumpMessages;

namespace
{
struct TypedEntryTest : ::testing::Test
{
    TypedEntryTest()
    {
        window.setLookAndFeel (&lookAndFeel);
        window.setBounds (20, 20, 200, 80);
        window.addAndMakeVisible (box);
        box.setBounds (10, 10, 80, 22);
        attachment.sendInitialUpdate();
    }

    ~TypedEntryTest() override { window.setLookAndFeel (nullptr); }

    // What JUCE calls on the field when a click elsewhere takes the keyboard focus.
    void clickElsewhere() { field()->focusLost (juce::Component::focusChangedByMouseClick); }

    juce::TextEditor* field() const
    {
        for (auto* child : box.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;
        return nullptr;
    }

    void type (const juce::String& keys)
    {
        for (auto ch : keys)
            field()->keyPressed (juce::KeyPress (0, {}, ch));
    }

    void press (int keyCode)
    {
        field()->keyPressed (juce::KeyPress (keyCode));
        pumpMessages();
    }

    NorvaskLookAndFeel lookAndFeel;
    fx::TestProcessor proc;
    juce::Slider slider;
    juce::SliderParameterAttachment attachment { *proc.gain, slider };
    surface::ProValueBox box { slider, "dB", true };
    juce::Component window;   // kept off the desktop: a bare X server lacks the atoms JUCE's windows need
};
} // namespace

TEST_F (TypedEntryTest, ReturnCommitsWhatTheFilterLetsThrough)
{
    struct Case { const char* keys; float expected; const char* fieldText; };
    // gain is -24..12 dB, starting at 0; letters and other symbols never reach the field.
    const Case cases[] = {
        { "-3,5",            -3.5f,  "-3,5" },
        { "+6",               6.0f,  "+6" },
        { " 7.25 ",           7.25f, "7.25" },
        { "dB-2x",           -2.0f,  "-2" },
        { "99",              12.0f,  "99" },
        { "-1e99",         -24.0f,  "-199" },
        { "1234567890123",   12.0f,  "123456789012" },
        { "+",                0.0f,  "+" },
        { "-,.",              0.0f,  "-,." },
        { "",                 0.0f,  "" },
    };

    for (const auto& c : cases)
    {
        slider.setValue (0.0, juce::sendNotificationSync);
        GestureLog log (*proc.gain);

        box.beginTyping();
        ASSERT_NE (field(), nullptr);
        EXPECT_EQ (field()->getText(), "0.0");   // the value without its suffix, all selected
        if (juce::String (c.keys).isEmpty())
            field()->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        type (c.keys);

        SCOPED_TRACE (c.keys);
        EXPECT_EQ (field()->getText(), c.fieldText);
        press (juce::KeyPress::returnKey);

        EXPECT_EQ (field(), nullptr);
        EXPECT_NEAR (proc.gain->get(), c.expected, 1.0e-4);
        EXPECT_GE (proc.gain->get(), -24.0f);
        EXPECT_LE (proc.gain->get(), 12.0f);
        if (c.expected != 0.0f)
            EXPECT_EQ (log.kinds(), "bse");
        else
            EXPECT_EQ (log.kinds().find ('s'), std::string::npos) << log.kinds();
    }
}

TEST_F (TypedEntryTest, EscapeAndFocusLossDiscard)
{
    slider.setValue (-6.0, juce::sendNotificationSync);
    GestureLog log (*proc.gain);

    box.beginTyping();
    type ("4");
    press (juce::KeyPress::escapeKey);
    EXPECT_EQ (field(), nullptr);

    box.mouseDoubleClick (fx::mouseAt (box, { 5, 5 }, { 5, 5 }, fx::leftButton, 2));
    ASSERT_NE (field(), nullptr);
    type ("9");
    clickElsewhere();
    pumpMessages();
    EXPECT_EQ (field(), nullptr);

    EXPECT_EQ (log.kinds(), "");
    EXPECT_NEAR (proc.gain->get(), -6.0f, 1.0e-4);
}

TEST_F (TypedEntryTest, LaterCloseRequestsWhileClosingAreIgnored)
{
    slider.setValue (0.0, juce::sendNotificationSync);
    GestureLog log (*proc.gain);

    box.beginTyping();
    type ("5");
    field()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    field()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    clickElsewhere();                // focus loss after Return, before removal
    box.beginTyping();               // a double-click while closing does nothing
    pumpMessages();

    EXPECT_EQ (field(), nullptr);
    EXPECT_EQ (log.kinds(), "bse");
    EXPECT_NEAR (proc.gain->get(), 5.0f, 1.0e-4);

    box.beginTyping();               // idle again: a new field opens
    EXPECT_NE (field(), nullptr);
    press (juce::KeyPress::escapeKey);
}

TEST_F (TypedEntryTest, BoxDestroyedWhileRemovalPendingIsLeftAlone)
{
    auto transient = std::make_unique<surface::ProValueBox> (slider, "dB", true);
    window.addAndMakeVisible (*transient);
    transient->setBounds (10, 40, 80, 22);
    transient->beginTyping();
    transient->finishTyping (false);
    transient.reset();
    EXPECT_EQ (window.getNumChildComponents(), 1);
    // The posted removal must find nothing to touch: a touch of the freed box is a
    // heap-use-after-free that the AddressSanitizer build (tools/sanitize.sh) fails on.
    pumpMessages();
    EXPECT_EQ (window.getNumChildComponents(), 1);
    EXPECT_EQ (window.getChildComponent (0), &box);
}

TEST_F (TypedEntryTest, ValueTextDropsSuffixInAnyCase)
{
    struct Case { const char* shown; const char* suffix; const char* expected; };
    const Case cases[] = {
        { "12.0 dB", "dB", "12.0" },
        { "12.0 DB", "dB", "12.0" },
        { "Off",     "Hz", "Off" },
        { "dB",      "dB", "" },
        { "12.0 dB", "",   "12.0 dB" },
    };

    for (const auto& c : cases)
    {
        juce::Slider plain;
        const juce::String shown (c.shown);
        plain.textFromValueFunction = [shown] (double) { return shown; };
        surface::ProValueBox valueBox (plain, c.suffix, false);
        EXPECT_EQ (valueBox.valueText(), c.expected) << c.shown << " / " << c.suffix;
    }
}
