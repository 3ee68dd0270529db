/*
 * Paints a rotary knob, a numeric readout and a horizontal fader, and handles the dragging of the
 * readout. The juce::Slider holds the value in each case, and painting reads it back from there.
 * ValueBox edits a slider it does not own, working in proportions of its travel, so whatever
 * mapping that slider uses, including Fader's centre-zero one, also shapes the drag. It listens to
 * the same slider, so a change from elsewhere redraws the text as well.
 */
#include "toolkit/ui/ValueControls.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/ArcDrawing.h"
#include "toolkit/ui/Fonts.h"

namespace norvask::ui
{
using namespace arc;

void glowArc (juce::Graphics& g, juce::Point<float> centre, float radius, float fromRadians, float toRadians,
              float thickness, juce::Colour colour)
{
    // The absolute difference lets the angles come in either order; an arc of practically no
    // length gets neither halo nor line.
    if (std::abs (toRadians - fromRadians) < 0.0001f)
        return;

    // The halo is 5 px wider than the line, 2.5 px on each side, and goes first so that the line
    // stays crisp on top.
    g.setColour (colour.withAlpha ((juce::uint8) 0x33));
    strokeArc (g, centre, radius, fromRadians, toRadians, rounded (thickness + 5.0f));
    g.setColour (colour);
    strokeArc (g, centre, radius, fromRadians, toRadians, rounded (thickness));
}

//==============================================================================
Knob::Knob (juce::Colour accentColour) : accent (accentColour)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // From 225 to 495 degrees clockwise, a 270 degree sweep with the gap at the bottom. The 1.5 *
    // pi in paint is the same sweep, so the two must change together.
    setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    setMouseDragSensitivity (190);
}

void Knob::paint (juce::Graphics& g)
{
    // Radii below are fixed pixel distances from this centre, so the drawing does not scale with
    // the component. The ticks reach 49.5 px, which takes about 99 px in both directions.
    const juce::Point<float> c (getWidth() / 2.0f, getHeight() / 2.0f);

    // An empty range has no proportion to compute, so it shows the start of the scale.
    const auto p = getMaximum() > getMinimum() ? (float) valueToProportionOfLength (getValue()) : 0.0f;
    const auto a = p < 0.0f ? scaleStart : juce::jmin (p, 1.0f) * 1.5f * pi + scaleStart;

    const auto stepped = steps >= 2;
    // Five steps give n = 4 and five ticks 67.5 degrees apart, with the two end ones long. A
    // continuous scale gets eleven ticks 27 degrees apart, long at both ends and in the middle.
    // Requiring two steps keeps n from being zero.
    const auto n = stepped ? steps - 1 : 10;
    for (int i = 0; i <= n; ++i)
    {
        const auto angle = (float) i * 1.5f * pi / (float) n + scaleStart;
        const auto isLong = stepped ? (i == 0 || i == n) : (i % 5 == 0);
        g.setColour (isLong ? juce::Colour (0xff3d4550) : norvask::line);
        g.drawLine (juce::Line<float> (polar (c, isLong ? 44.5f : 46.0f, angle), polar (c, 49.5f, angle)), 1.0f);
    }

    if (showGrRing)
    {
        g.setColour (juce::Colour (0xd92e343c));
        strokeArc (g, c, 40.0f, scaleStart, scaleEnd, rounded (3.0f));
        const auto fraction = grDb / 18.0f;
        // 9 dB fills half the ring. Readings up to 0.072 dB, and negative ones, leave it empty.
        if (fraction > 0.004f)
            glowArc (g, c, 40.0f, scaleStart, fraction * 1.5f * pi + scaleStart, 3.0f, grColour);
    }

    g.setColour (rail);
    strokeArc (g, c, 33.0f, scaleStart, scaleEnd, rounded (4.5f));

    const auto origin = bipolar ? 0.0f : scaleStart;
    // Below centre a bipolar knob has its value angle before the origin, so the two are sorted to
    // make the arc run clockwise either way.
    if (std::abs (a - origin) > 0.004f)
        glowArc (g, c, 33.0f, juce::jmin (a, origin), juce::jmax (a, origin), 4.5f, accent);

    // Five faint discs, shifted 3 px down, add up to a soft shadow that is darkest where they all
    // overlap. They must come before the cap, which covers their middle.
    g.setColour (juce::Colour (0x11000000));
    for (auto radius : { 34.5f, 32.8f, 31.1f, 29.4f, 27.7f })
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c.translated (0.0f, 3.0f)));

    const auto cap = juce::Rectangle<float> (52.0f, 52.0f).withCentre (c);
    juce::ColourGradient capFill (knobTop, c.x, c.y - 26.0f, knobBot, c.x, c.y + 26.0f, false);
    capFill.addColour (0.55, knobMid);
    g.setGradientFill (capFill);
    g.fillEllipse (cap);
    g.setColour (rim);
    g.drawEllipse (cap, 1.0f);

    g.setColour (juce::Colour (0x0effffff));
    strokeArc (g, c, 25.0f, -2.2f, 2.2f, juce::PathStrokeType (1.0f));

    g.setColour (accent);
    g.drawLine (juce::Line<float> (polar (c, 11.0f, a), polar (c, 22.0f, a)), 3.0f);
}

//==============================================================================
ValueBox::ValueBox (juce::Slider& sliderToEdit) : slider (sliderToEdit)
{
    // Needed for changes that do not start here, such as a drag on the slider itself.
    slider.addListener (this);
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

ValueBox::~ValueBox()
{
    drag.reset();   // ends a drag still in progress, so no gesture outlives the box
    slider.removeListener (this);
}

void ValueBox::sliderValueChanged (juce::Slider*)
{
    repaint();
}

void ValueBox::mouseDown (const juce::MouseEvent&)
{
    // Each drag event is worked out from this value and the total distance, not from the last
    // event, so rounding by the slider cannot build up during a drag.
    valueAtDown = slider.getValue();
    // The new drag starts before an earlier one (if any) is ended.
    auto fresh = std::make_unique<juce::Slider::ScopedDragNotification> (slider);
    drag = std::move (fresh);
}

void ValueBox::mouseDrag (const juce::MouseEvent& e)
{
    const auto pixelsPerRange = e.mods.isShiftDown() ? 760.0 : 190.0;
    const auto d = (double) e.getDistanceFromDragStartY();
    // Distance grows downwards, so subtracting it makes an upward drag raise the value. From
    // proportion 0.5, 38 px up gives 0.7, or 0.55 with Shift. The limit stops the drag at the ends
    // of the travel.
    const auto q = juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (valueAtDown) - d / pixelsPerRange);
    // Synchronous, so listeners hear of the change before this returns, inside the gesture that
    // mouseDown opened.
    slider.setValue (slider.proportionOfLengthToValue (q), juce::sendNotificationSync);
}

void ValueBox::mouseUp (const juce::MouseEvent&)
{
    drag.reset();
}

void ValueBox::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (boxed)
    {
        g.setColour (norvask::display);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
        g.setColour (norvask::line);
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f, 1.0f);
    }

    g.setColour (norvask::text);
    g.setFont (monoFont (boxed ? 12.0f : 11.0f));
    g.drawText (slider.getTextFromValue (slider.getValue()), getLocalBounds(), justification, false);
}

//==============================================================================
Fader::Fader (juce::Colour fillColour, juce::Array<float> scaleMarks)
    : colour (fillColour), marks (std::move (scaleMarks))
{
    setSliderStyle (juce::Slider::LinearHorizontal);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

// True for -60 to +12, false for -12 to +12. The sign tests also guarantee that the divisions by
// minimum and maximum in the mapping never meet zero.
bool Fader::usesCentreZero() const
{
    const auto lo = getMinimum();
    const auto hi = getMaximum();
    // A symmetric range already has 0 in the middle under the plain mapping.
    return centreZero && lo < 0.0 && hi > 0.0 && lo != -hi;
}

double Fader::valueToProportionOfLength (double value)
{
    if (! usesCentreZero())
        return juce::Slider::valueToProportionOfLength (value);

    // For -60 to +12, -30 lands at 0.25, 0 at 0.5 and +6 at 0.75.
    const auto q = value < 0.0 ? 0.5 - 0.5 * value / getMinimum()
                               : 0.5 + 0.5 * value / getMaximum();
    return juce::jlimit (0.0, 1.0, q);
}

double Fader::proportionOfLengthToValue (double proportion)
{
    if (! usesCentreZero())
        return juce::Slider::proportionOfLengthToValue (proportion);

    // Exact inverse of valueToProportionOfLength: 0.25 gives back -30 and 0.75 gives +6. Change
    // both together, or a drag would set a value other than the one drawn under it.
    return proportion < 0.5 ? (1.0 - 2.0 * proportion) * getMinimum()
                            : (2.0 * proportion - 1.0) * getMaximum();
}

void Fader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // The 10 px margin at each end leaves room for half of the 15 px thumb at the extremes.
    const auto length = w - 20.0f;
    const auto lo = (float) getMinimum();
    const auto hi = (float) getMaximum();
    const auto span = juce::jmax (hi - lo, 1.0f);
    const auto mapped = usesCentreZero();

    // Marks, fill and thumb all take their position from here, so they line up under either
    // mapping. With w = 220 and a range of -12 to +12, the value 6 sits at x = 160.
    const auto xOf = [&] (float v)
    {
        return mapped ? 10.0f + length * (float) valueToProportionOfLength ((double) v)
                      : 10.0f + length * (v - lo) / span;
    };

    g.setFont (monoFont (8.0f));
    for (auto m : marks)
    {
        const auto x = xOf (m);
        const auto isZero = std::abs (m) < 0.001f;
        g.setColour (isZero ? norvask::curveMain : norvask::line);
        g.fillRect (juce::Rectangle<float> (x - 0.5f, 18.0f, 1.0f, isZero ? 4.0f : 2.0f));

        // Labels show whole units, dropping any fraction: 4.5 reads "+4". Negative marks get a
        // true minus sign, so the number itself is converted without its sign.
        juce::String label ("0");
        if (m > 0.0f)
            label = "+" + juce::String ((int) m);
        else if (m < 0.0f)
            label = juce::String::charToString (0x2212) + juce::String ((int) -m);

        // The 30 px label box is centred on its mark but pushed back inside the component: at w =
        // 220 a mark at x = 210 gets its box at 190 instead of 195.
        const auto lx = x - 15.0f < 0.0f ? 0.0f : juce::jmin (x - 15.0f, w - 30.0f);
        g.setColour (isZero ? juce::Colour (0xff98a2b0) : norvask::tokens::scaleInk);
        g.drawText (label, juce::Rectangle<float> (lx, 23.0f, 30.0f, 10.0f), juce::Justification::centred, false);
    }

    g.setColour (norvask::display);
    g.fillRoundedRectangle (10.0f, 7.0f, length, 9.0f, 4.0f);

    // The fill starts from 0, or from the range end nearest to it: 5 for a range of 5 to 10, -10
    // for -60 to -10.
    const auto zero = lo > 0.0f ? lo : juce::jmin (hi, 0.0f);
    const auto xs = xOf (zero);
    const auto xv = xOf ((float) getValue());

    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path slot;
        slot.addRoundedRectangle (11.0f, 8.0f, juce::jmax (length - 2.0f, 0.0f), 7.0f, 3.0f);
        // Clips the square-ended bar to the rounded slot; the enclosing block restores the full
        // clip before the outline and thumb are drawn.
        g.reduceClipRegion (slot);
        g.setColour (colour.withAlpha ((juce::uint8) 0x57));
        g.fillRect (juce::Rectangle<float> (juce::jmin (xs, xv), 8.0f, std::abs (xv - xs), 7.0f));
    }

    g.setColour (juce::Colour (0xff0c0f12));
    g.drawRoundedRectangle (10.5f, 7.5f, juce::jmax (length - 1.0f, 0.0f), 8.0f, 3.5f, 1.0f);

    g.setColour (juce::Colour (0x66c9ced6));
    g.drawLine (xv, 8.0f, xv, 15.0f, 1.0f);

    g.setColour (juce::Colour (0x57000000));
    g.fillRoundedRectangle (xv - 7.5f, 3.0f, 15.0f, 21.0f, 3.0f);

    juce::ColourGradient thumb (capTop, xv, 1.0f, capBot, xv, 22.0f, false);
    thumb.addColour (0.5, capMid);
    g.setGradientFill (thumb);
    g.fillRoundedRectangle (xv - 7.5f, 1.0f, 15.0f, 21.0f, 3.0f);
    g.setColour (juce::Colour (0xff0d1013));
    g.drawRoundedRectangle (xv - 7.0f, 1.5f, 14.0f, 20.0f, 2.5f, 1.0f);

    g.setColour (colour);
    g.drawLine (xv, 5.0f, xv, 18.0f, 2.0f);
}
} // namespace norvask::ui
