/*
 * Draws three small switch controls and turns clicks on the segmented one into parameter changes.
 * In SegmentedControl a click only asks the attachment to change the parameter. The attachment's
 * callback then moves the highlight and repaints, so host automation and clicks take the same
 * path. LedButton and ModuleLed leave clicks to juce::Button and only paint what its toggle state
 * says, with opposite meanings: "on" lights the first and darkens the second.
 */
#include "Switches.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/Fonts.h"

namespace norvask::ui
{
//==============================================================================
SegmentedControl::SegmentedControl (juce::RangedAudioParameter& p, juce::StringArray l, juce::Colour a)
    : parameter (p), labels (std::move (l)), accent (a),
      attachment (p, [this] (float value)
                  {
                      // The value arrives in the parameter's own units, so a choice parameter
                      // gives its index. An index past the last label shows the last one: with
                      // three labels, 5 becomes 2.
                      const auto index = juce::roundToInt (value);
                      selected = index < 0 ? 0 : std::min (index, labels.size() - 1);
                      repaint();
                  })
{
    // Without this call the highlight would stay on segment 0 until the parameter next changed.
    // The callback reads labels, which is already filled because the attachment is declared after
    // it.
    attachment.sendInitialUpdate();
}

SegmentedControl::~SegmentedControl() = default;

void SegmentedControl::mouseDown (const juce::MouseEvent& e)
{
    const auto n = labels.size();
    // An empty label list has no segment to choose, and n is a divisor below.
    if (n <= 0)
        return;

    // The event's whole-pixel position, as the segment tooltip rounds it: both name the same segment.
    const auto position = (float) (vertical ? e.y : e.x);
    const auto segment = (float) (vertical ? getHeight() : getWidth()) / (float) n;
    // With three labels over 90 px a segment is 30 px, so a click at x = 65 gives 2.17, cut down
    // to index 2. The clamp keeps a position on or past an edge inside the list.
    const auto k = segment > 0.0f ? juce::jlimit (0, n - 1, (int) (position / segment)) : 0;
    // Pressing the segment already shown sends the host no gesture.
    if (k == selected)
        return;

    // One begin/set/end gesture; `selected` follows when the change comes back through the attachment.
    attachment.setValueAsCompleteGesture ((float) k);
}

void SegmentedControl::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    // At least 1, so segmentBounds never divides by zero; the loop below still runs on the real
    // label count.
    const auto n = std::max (labels.size(), 1);
    const auto segmentBounds = [&] (int i)
    {
        return vertical ? juce::Rectangle<float> (0.0f, (float) i * H / (float) n, W, H / (float) n)
                        : juce::Rectangle<float> ((float) i * W / (float) n, 0.0f, W / (float) n, H);
    };

    g.setColour (norvask::display);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 5.0f);
    g.setFont (sansFont (9.0f));

    for (int i = 0; i < labels.size(); ++i)
    {
        const auto r = segmentBounds (i);
        if (i == selected)
        {
            juce::Graphics::ScopedSaveState save (g);
            // The fill is a square-cornered rectangle, so it is clipped to the rounded frame, or
            // the end segments would stick out at the corners. The saved state ends with this
            // block, leaving the text and dividers unclipped.
            juce::Path clip;
            clip.addRoundedRectangle (1.0f, 1.0f, std::max (W - 2.0f, 0.0f), std::max (H - 2.0f, 0.0f), 4.0f);
            g.reduceClipRegion (clip);
            g.setColour (accent);
            g.fillRect (r);
        }

        g.setColour (i == selected ? juce::Colour (0xff12151a) : norvask::textDim);
        drawTracked (g, labels[i], r, juce::Justification::centred, 0.9f);

        // Each segment but the first draws the line on its leading edge. By then the fills on both
        // sides of that edge are done, so neither can cover it.
        if (i >= 1)
        {
            g.setColour (norvask::line);
            if (vertical)
                g.drawLine (1.0f, r.getY(), W - 1.0f, r.getY(), 1.0f);
            else
                g.drawLine (r.getX(), 1.0f, r.getX(), H - 1.0f, 1.0f);
        }
    }

    g.setColour (norvask::line);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 5.0f, 1.0f);
}

//==============================================================================
LedButton::LedButton (const juce::String& buttonText, Role r, float height, float corner, bool led)
    : juce::Button (buttonText), role (r), fontHeight (height), cornerRadius (corner), showLed (led)
{
    setButtonText (buttonText);
}

LedButton::~LedButton() = default;

void LedButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto on = getToggleState();

    juce::Colour fill, outline, ink;
    if (on)
    {
        switch (role)
        {
            case Role::mute:  fill = juce::Colour (0x1aff4530); outline = juce::Colour (0x80ff4530); ink = norvask::red; break;
            case Role::solo:  fill = juce::Colour (0x1757d97a); outline = juce::Colour (0x7357d97a); ink = norvask::green; break;
            case Role::alert: fill = norvask::red; outline = norvask::red; ink = juce::Colour (0xff12151a); break;
            case Role::toggle:
            default:
                // A customColour with zero alpha means "not set" and falls back to amber.
                // Otherwise its own alpha is replaced in the fill, which stays a faint tint.
                if (customColour.getAlpha() != 0)
                {
                    fill = customColour.withAlpha ((juce::uint8) 0x17);
                    outline = customColour.darker (0.35f);
                    ink = customColour;
                }
                else
                {
                    fill = juce::Colour (0x17f0a63c);
                    outline = norvask::amberDim;
                    ink = norvask::amber;
                }
                break;
        }
    }
    else
    {
        // Hover and press look alike, and only while the button is off; fill stays unset here
        // because it is used only when on.
        const auto lit = highlighted || down;
        outline = lit ? juce::Colour (0xff3d4551) : norvask::line;
        ink = lit ? norvask::text : norvask::textDim;
    }

    if (framed)
    {
        if (on)
        {
            g.setColour (fill);
            g.fillRoundedRectangle (0.0f, 0.0f, W, H, cornerRadius);
        }
        g.setColour (outline);
        g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), cornerRadius, 1.0f);
    }

    const auto font = sansFont (fontHeight);
    g.setFont (font);
    const auto label = getButtonText();
    const auto tw = trackedWidth (font, label, tracking);

    if (showLed)
    {
        // Dot and label are centred as one group: 6 px of dot, 6 px of gap, then the text. With W
        // = 80 and tw = 40, x0 is 14, the text starts at 26 and ends at 66, leaving 14 px on both
        // sides.
        const auto x0 = W * 0.5f - (tw + 12.0f) * 0.5f;
        g.setColour (on ? norvask::amber : juce::Colour (0xff333a44));
        g.fillEllipse (x0, H * 0.5f - 3.0f, 6.0f, 6.0f);
        if (on)
        {
            g.setColour (juce::Colour (0x59f0a63c));
            g.fillEllipse (x0 - 2.0f, H * 0.5f - 5.0f, 10.0f, 10.0f);
        }
        g.setColour (ink);
        drawTracked (g, label, { x0 + 12.0f, 0.0f, tw, H }, juce::Justification::centredLeft, tracking);
    }
    else if (vertical)
    {
        juce::Graphics::ScopedSaveState save (g);
        // A quarter turn clockwise about the centre makes the label read downwards. The text
        // rectangle therefore has its sides swapped: on a 20 x 80 button it is 80 x 20 before the
        // turn and covers the button exactly after it.
        g.addTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi, W * 0.5f, H * 0.5f));
        g.setColour (ink);
        drawTracked (g, label, juce::Rectangle<float> (H, W).withCentre ({ W * 0.5f, H * 0.5f }),
                     juce::Justification::centred, tracking);
    }
    else
    {
        g.setColour (ink);
        drawTracked (g, label, { 0.0f, 0.0f, W, H }, juce::Justification::centred, tracking);
    }
}

//==============================================================================
ModuleLed::ModuleLed() : juce::Button ("led")
{
    setClickingTogglesState (true);
    setTooltip ("Apagar / encender este modulo");
}

ModuleLed::~ModuleLed() = default;

void ModuleLed::paintButton (juce::Graphics& g, bool, bool)
{
    // Reversed on purpose, since the toggle state means bypassed: on is drawn dark, off is drawn
    // amber.
    g.setColour (getToggleState() ? norvask::line : norvask::amber);
    g.fillEllipse (((float) getWidth() - 6.0f) * 0.5f, ((float) getHeight() - 6.0f) * 0.5f, 6.0f, 6.0f);
}
} // namespace norvask::ui
