/*
 * Paints the normal fader, then lays a dashed cap outline with a centre line over it at capLevel
 * when showCap is set.
 */
#include "editor/gui/BandFader.h"

#include <cmath>

namespace orvel::gui
{
BandFader::BandFader (juce::Colour fillColour)
    : AltReset<norvask::ui::Fader> (fillColour, juce::Array<float>()), capColour (fillColour)
{
    // Both band levels default to 0 dB; double-click and Alt-click return there.
    setDoubleClickReturnValue (true, 0.0);
}

BandFader::~BandFader() = default;

float BandFader::capX() const
{
    // valueToProportionOfLength is not const in juce::Slider.
    auto& self = const_cast<BandFader&> (*this);
    const auto lo = getMinimum();
    const auto hi = getMaximum();
    // An empty range falls back to its minimum at proportion 0, the left end. Otherwise half
    // travel on a 200-pixel fader gives 0.5 * 180 + 10 = 100.
    const auto level = hi > lo ? juce::jlimit (lo, hi, (double) capLevel) : lo;
    const auto proportion = hi > lo ? self.valueToProportionOfLength (level) : 0.0;
    return (float) proportion * ((float) getWidth() - 20.0f) + 10.0f;
}

void BandFader::paint (juce::Graphics& g)
{
    norvask::ui::Fader::paint (g);

    // Clamping does not remove NaN, so a non-finite level is rejected before capX uses it.
    if (! showCap || ! std::isfinite (capLevel))
        return;

    const auto cx = capX();
    g.setColour (capColour.withAlpha ((juce::uint8) 0xe6));

    juce::Path outline;
    outline.addRoundedRectangle (cx - 7.0f, 1.5f, 14.0f, 20.0f, 2.5f);
    juce::Path dashed;
    const float dashes[] { 2.0f, 2.0f };
    juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.fillPath (dashed);
    g.drawLine (cx, 6.0f, cx, 17.0f, 1.0f);
}
} // namespace orvel::gui
