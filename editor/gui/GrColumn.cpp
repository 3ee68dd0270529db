/*
 * Shows gain reduction as a hanging bar and a number. Each timer tick loads the shared atomic
 * reading, flips its sign to a positive dB amount and eases shown towards it; paint and numberText
 * then work from shown alone, so bar and number agree. The reading is held by pointer and must
 * outlive this component.
 */
#include "editor/gui/GrColumn.h"

#include <cmath>

#include "editor/EditorConstants.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/Fonts.h"

namespace orvel::gui
{
GrColumn::GrColumn (const std::atomic<float>& reading, juce::Colour barColour)
    : source (&reading), colour (barColour)
{
    startTimerHz (30);
}

GrColumn::~GrColumn() { stopTimer(); }

void GrColumn::timerCallback()
{
    auto reading = source->load (std::memory_order_relaxed);
    // jlimit lets NaN through and the smoothing would keep it forever.
    if (! std::isfinite (reading))
        reading = 0.0f;

    // Reduction arrives as negative dB, so -6 becomes 6; a positive reading clamps to 0.
    const auto target = juce::jlimit (0.0f, 60.0f, -reading);
    // Fast rise, slow fall.
    shown += (target - shown) * (target > shown ? 0.7f : 0.18f);
    // The fall only ever covers a fraction of the distance, so without this snap shown would creep
    // towards 0 without settling.
    if (shown < 0.05f && target == 0.0f)
        shown = 0.0f;
    repaint();
}

juce::String GrColumn::numberText() const
{
    // Below 0.05 the value would round to 0.0, so the minus sign is left off.
    return shown >= 0.05f ? minus + juce::String (shown, 1) : juce::String ("0.0");
}

void GrColumn::paint (juce::Graphics& g)
{
    g.setColour (sunken);
    g.fillRoundedRectangle (20.5f, 0.0f, 7.0f, 84.0f, 1.5f);

    // shown can go up to 60 but the bar is full at 12, hence the clamp: 6 dB gives f = 0.5, a bar
    // of 42 pixels.
    const auto f = juce::jlimit (0.0f, 1.0f, shown / 12.0f);
    if (f > 0.0f)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0xd9));
        g.fillRoundedRectangle (20.5f, 0.0f, 7.0f, 84.0f * f, 1.5f);
    }

    // Ticks every 3 dB, then the zero line.
    g.setColour (juce::Colour (0x99000000));
    for (auto y : { 21.0f, 42.0f, 63.0f })
        g.drawLine (20.5f, y, 27.5f, y, 1.0f);
    g.setColour (juce::Colour (0xcc000000));
    g.drawLine (20.5f, 0.7f, 27.5f, 0.7f, 1.4f);

    g.setColour (norvask::textDim);
    g.setFont (norvask::ui::sansFont (9.0f));
    norvask::ui::drawTracked (g, "GR", { 0.0f, 89.0f, 48.0f, 12.0f }, juce::Justification::centred, 1.4f);

    g.setColour (colour);
    g.setFont (norvask::ui::monoFont (12.0f));
    g.drawText (numberText(), juce::Rectangle<float> (0.0f, 105.0f, 48.0f, 12.0f), juce::Justification::centred, false);
}
} // namespace orvel::gui
