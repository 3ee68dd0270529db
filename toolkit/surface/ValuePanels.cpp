/*
 * Implements a knob that paints its own face and a value readout that can turn into a text field.
 * Alt-click resets and typed entries both reach the slider as a complete gesture with synchronous
 * notification, so listeners see them like a finished drag. The readout keeps no copy of the
 * value: it asks the slider for text on each paint. A type-in opens over the box, is committed or
 * discarded once, and is destroyed by a later message, with one flag covering the time between.
 */
#include "toolkit/surface/ValuePanels.h"
#include "toolkit/Palette.h"
#include "toolkit/surface/Plates.h"
#include "toolkit/ui/ArcDrawing.h"
#include "toolkit/ui/Fonts.h"
#include <cmath>

namespace norvask::surface
{
namespace
{
using namespace norvask::ui::arc;
// Decides both whether a suffix is painted and whether a typed entry counts as a number.
const juce::String digits ("0123456789");

} // namespace

bool resetOnAltClick (juce::Slider& slider, const juce::MouseEvent& e)
{
    if (! (e.mods.isAltDown() && slider.isDoubleClickReturnEnabled()))
        return false;

    // Sends drag start now and drag end on leaving the scope, so the value change falls inside the
    // gesture.
    const juce::Slider::ScopedDragNotification gesture (slider);
    slider.setValue (slider.getDoubleClickReturnValue(), juce::sendNotificationSync);
    return true;
}

//==============================================================================
ProKnob::ProKnob (juce::Colour accentColour) : norvask::ui::Knob (accentColour)
{
    setWantsKeyboardFocus (false);
    // Shift swaps to velocity mode for fine moves; a plain drag stays absolute.
    setVelocityModeParameters (0.25, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
}

void ProKnob::mouseDown (const juce::MouseEvent& e)
{
    // A handled click skips the base call, which would otherwise open a drag gesture on top of the
    // finished reset.
    if (! resetOnAltClick (*this, e))
        juce::Slider::mouseDown (e);
}

void ProKnob::paint (juce::Graphics& g)
{
    const juce::Point<float> c ((float) getWidth() / 2.0f, (float) getHeight() / 2.0f);

    // An empty range has no proportion to compute, so the knob rests at its start.
    const auto p = getMaximum() > getMinimum() ? (float) valueToProportionOfLength (getValue()) : 0.0f;
    // The full sweep is 1.5 pi, so p = 0.5 lands 0.75 pi past scaleStart. Limiting p keeps the
    // pointer on the scale.
    const auto a = p < 0.0f ? scaleStart : scaleStart + 1.5f * pi * juce::jmin (p, 1.0f);

    {
        juce::ColourGradient outer (juce::Colour (0xff0c0e12), c.x, c.y - 4.0f,
                                    norvask::ui::capBot, c.x + 47.7f, c.y, true);
        outer.addColour (0.78, juce::Colour (0xff121519));
        g.setGradientFill (outer);
        g.fillEllipse (disc (c, 47.7f));
    }

    g.setColour (juce::Colour (0x0dffffff));
    strokeArc (g, c, 47.7f, 1.745f, 4.538f, juce::PathStrokeType (1.0f));

    const auto stepped = steps >= 2;
    // A stepped knob gets one tick per step with the two ends major: steps = 5 gives n = 4 and
    // five ticks. Otherwise there are eleven, with 0, 5 and 10 major. Needing at least two steps
    // keeps n above zero for the division below.
    const auto n = stepped ? steps - 1 : 10;
    for (int i = 0; i <= n; ++i)
    {
        const auto angle = scaleStart + 1.5f * pi * (float) i / (float) n;
        const auto major = i == 0 || (stepped ? i == n : i % 5 == 0);
        g.setColour (major ? juce::Colour (0xff5d6775) : juce::Colour (0xff3b434e));
        g.drawLine (juce::Line<float> (polar (c, major ? 40.05f : 41.4f, angle), polar (c, 44.55f, angle)),
                    major ? 1.4f : 1.0f);
    }

    g.setColour (juce::Colour (0xff2b323b));
    strokeArc (g, c, 33.0f, scaleStart, scaleEnd, rounded (4.5f));

    // A bipolar knob fills from angle 0 towards the value, on either side, hence the ordering of
    // from and to. Next to the origin nothing is drawn.
    const auto origin = bipolar ? 0.0f : scaleStart;
    if (std::abs (a - origin) > 0.004f)
    {
        const auto from = juce::jmin (a, origin);
        const auto to = juce::jmax (a, origin);
        // A wide, faint pass under the solid arc makes its glow.
        g.setColour (accent.withAlpha ((juce::uint8) 0x1f));
        strokeArc (g, c, 33.0f, from, to, rounded (7.5f));
        g.setColour (accent);
        strokeArc (g, c, 33.0f, from, to, rounded (4.5f));
    }

    g.setGradientFill (juce::ColourGradient (norvask::bg, c.x, c.y - 6.0f,
                                             norvask::tokens::wellEdge, c.x + 29.5f, c.y, true));
    g.fillEllipse (disc (c, 29.5f));
    g.setColour (juce::Colour (0x0bffffff));
    g.drawEllipse (disc (c, 29.5f), 1.0f);

    // Five translucent discs, shifted 2.5 px down, build a soft shadow: one layer at the rim,
    // about 0.29 alpha where all five overlap. They must come before the cap, which covers their
    // middle.
    g.setColour (juce::Colour (0x11000000));
    for (auto radius : { 34.5f, 32.8f, 31.1f, 29.4f, 27.7f })
        g.fillEllipse (disc (c.translated (0.0f, 2.5f), radius));

    {
        juce::ColourGradient cap (juce::Colour (0xff363e49), c.x, c.y - 26.0f,
                                  juce::Colour (0xff181b21), c.x, c.y + 26.0f, false);
        cap.addColour (0.55, juce::Colour (0xff262b33));
        g.setGradientFill (cap);
        g.fillEllipse (disc (c, 26.0f));
    }

    {
        juce::ColourGradient sheen (juce::Colour (0x17ffffff), c.x, c.y - 19.4f,
                                    juce::Colour (0x00ffffff), c.x, c.y + 12.0f, true);
        sheen.addColour (0.55, juce::Colour (0x06ffffff));
        g.setGradientFill (sheen);
        g.fillEllipse (disc (c, 25.5f));
    }

    juce::Path capDisc;
    capDisc.addEllipse (disc (c, 25.5f));
    // This leaves the grain image as the fill, so a colour has to be set before anything else is
    // drawn.
    fillGrain (g, capDisc, 0.1f);

    g.setColour (norvask::ui::rim);
    g.drawEllipse (disc (c, 26.0f), 1.0f);

    g.setColour (juce::Colour (0x29ffffff));
    strokeArc (g, c, 25.0f, -1.08f, 1.08f, juce::PathStrokeType (1.0f));

    g.setColour (accent);
    // Uses the same angle as the value arc, so pointer and arc end agree.
    g.drawLine (juce::Line<float> (polar (c, 13.0f, a), polar (c, 23.0f, a)), 2.4f);
}

//==============================================================================
ProValueBox::ProValueBox (juce::Slider& sliderToShow, juce::String unitSuffix, bool drawInset)
    : norvask::ui::ValueBox (sliderToShow),
      suffix (std::move (unitSuffix)),
      inset (drawInset),
      accent (norvask::amber)
{
    setAccessible (false);
}

ProValueBox::~ProValueBox()
{
    typeIn.reset();
}

// With suffix "dB", "-6.0 dB" becomes "-6.0", while "Off" is returned whole. Painting adds the
// suffix back in its own style, and the type-in field starts from this bare text.
juce::String ProValueBox::valueText() const
{
    auto text = slider.getTextFromValue (slider.getValue());
    if (suffix.isNotEmpty() && text.endsWithIgnoreCase (suffix))
        return text.dropLastCharacters (suffix.length()).trimEnd();
    return text;
}

void ProValueBox::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (inset)
    {
        g.setColour (insetFill);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
        g.setColour (insetEdge);
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 3.0f, 1.0f);
        g.setColour (juce::Colour (0xbf000000));
        g.drawLine (4.0f, 1.5f, w - 4.0f, 1.5f, 2.0f);
    }

    // The open field covers the box and shows the text itself.
    if (typeIn != nullptr)
        return;

    const auto t = valueText();
    const auto showSuffix = suffix.isNotEmpty() && t.containsAnyOf (digits);   // "Off" stands alone

    const auto valueFont = norvask::ui::monoFont (12.0f);
    const auto suffixFont = norvask::ui::monoFont (9.0f);
    const auto tw = norvask::ui::trackedWidth (valueFont, t, 0.0f);
    // The suffix width includes its 4 px gap. With w = 80, tw = 30 and a 12 px suffix, sw is 16:
    // an inset box puts the value at 17 and the suffix at 51, and flush right they go to 34 and
    // 68.
    const auto sw = showSuffix ? norvask::ui::trackedWidth (suffixFont, suffix, 0.0f) + 4.0f : 0.0f;

    const auto x = inset ? w / 2.0f - (tw + sw) / 2.0f
                         : (alignRight ? w - tw - sw : 0.0f);

    g.setColour (norvask::text);
    g.setFont (valueFont);
    g.drawText (t, juce::Rectangle<float> (x, 0.0f, tw + 2.0f, h), juce::Justification::centredLeft, false);

    if (showSuffix)
    {
        g.setColour (norvask::textDim);
        g.setFont (suffixFont);
        g.drawText (suffix, juce::Rectangle<float> (x + tw + 4.0f, 1.0f, sw, h), juce::Justification::centredLeft, false);
    }
}

void ProValueBox::resized()
{
    if (typeIn != nullptr)
        typeIn->setBounds (getLocalBounds());
}

void ProValueBox::mouseDoubleClick (const juce::MouseEvent&)
{
    beginTyping();
}

void ProValueBox::beginTyping()
{
    // Also true while a finished field awaits removal, so a new one cannot open before the old one
    // is gone.
    if (typeIn != nullptr)
        return;

    typeIn = std::make_unique<juce::TextEditor> (juce::String());
    auto& field = *typeIn;

    field.setFont (norvask::ui::monoFont (12.0f));
    field.setJustification (juce::Justification::centred);
    field.setIndents (2, 3);

    field.setColour (juce::TextEditor::backgroundColourId, insetFill);
    field.setColour (juce::TextEditor::textColourId, norvask::text);
    field.setColour (juce::TextEditor::highlightColourId, accent.withAlpha ((juce::uint8) 0x59));
    field.setColour (juce::TextEditor::outlineColourId, accent.withAlpha ((juce::uint8) 0xcc));
    field.setColour (juce::TextEditor::focusedOutlineColourId, accent);
    field.setColour (juce::CaretComponent::caretColourId, norvask::text);

    // Passing true gives the editor ownership of the filter. The comma is allowed because
    // finishTyping() turns it into a point.
    field.setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (12, "0123456789.,-+"), true);
    field.setText (valueText(), false);

    field.onReturnKey = [this] { finishTyping (true); };
    field.onEscapeKey = [this] { finishTyping (false); };
    field.onFocusLost = [this] { finishTyping (false); };   // clicking elsewhere discards

    // The field must be visible before it can take the focus. Selecting everything lets the first
    // key replace the old value.
    addAndMakeVisible (field);
    field.setBounds (getLocalBounds());
    field.selectAll();
    field.grabKeyboardFocus();
    repaint();
}

void ProValueBox::finishTyping (bool commit)
{
    // Ending an entry can trigger a second call, for example when focus is lost after Return. The
    // first call wins, so a commit is not followed by a discard.
    if (typeIn == nullptr || closing)
        return;

    closing = true;

    if (commit)
    {
        // "3,5" is read as 3.5. An entry without a digit, such as "-", leaves the slider
        // unchanged.
        const auto typed = typeIn->getText().replaceCharacter (',', '.').trim();
        if (typed.containsAnyOf (digits))
        {
            const auto value = slider.getValueFromText (typed);
            // The slider's text rule may yield NaN, which would pass straight through jlimit
            // because its comparisons are all false.
            if (! std::isnan (value))
            {
                const juce::Slider::ScopedDragNotification gesture (slider);
                // Out-of-range entries go to the nearest end: 30 on a range of -24 to 24 sets 24.
                slider.setValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), value),
                                 juce::sendNotificationSync);
            }
        }
    }

    // The field may be inside its own callback now, so it goes on a later message.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ProValueBox> (this)]
    {
        // The pointer is null if the box was deleted before this message arrived.
        if (auto* box = safe.getComponent())
        {
            // The flag is cleared only after the field is gone, so a focus loss caused by the
            // removal is still ignored.
            box->typeIn.reset();
            box->closing = false;
            box->repaint();
        }
    });
}
} // namespace norvask::surface
