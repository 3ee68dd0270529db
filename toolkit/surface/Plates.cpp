/*
 * Paints raised, speckled panels. One noise tile is built on first use and then shared, and a
 * helper lays it over a path at a chosen strength. The plate routine stacks its layers from the
 * back: shadow, gradient, grain, outline, bevel lines, header groove, then text.
 */
#include "toolkit/surface/Plates.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/Fonts.h"

namespace norvask::surface
{
juce::Image grainImage()
{
    // The static initialiser runs the lambda once, even if several threads call. juce::Image is a
    // counted handle, so returned copies share these pixels and drawing into one would change the
    // grain everywhere.
    static const juce::Image tile = []
    {
        juce::Image image (juce::Image::ARGB, 128, 128, true);
        juce::Random random (0x5eed);   // fixed seed: every build draws the same pattern

        for (int y = 0; y < 128; ++y)
        {
            for (int x = 0; x < 128; ++x)
            {
                const auto v = random.nextFloat();
                // Lower values give white up to alpha 0.25, the rest black up to 0.45: v = 0.4 is
                // white at 0.2, v = 0.9 is black at 0.36.
                const auto speck = v < 0.5f ? juce::Colours::white.withAlpha (v * 0.5f)
                                            : juce::Colours::black.withAlpha ((v - 0.5f) * 0.9f);
                image.setPixelAt (x, y, speck);
            }
        }
        return image;
    }();

    return tile;
}

void fillGrain (juce::Graphics& g, const juce::Path& path, float opacity)
{
    juce::FillType grain (grainImage(), juce::AffineTransform());
    grain.setOpacity (juce::jlimit (0.0f, 1.0f, opacity));
    g.setFillType (grain);
    g.fillPath (path);
}

void drawPlate (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title, const juce::String& subtitle)
{
    const auto x = r.getX();
    const auto y = r.getY();
    const auto w = r.getWidth();
    const auto h = r.getHeight();
    const auto right = r.getRight();
    const auto bottom = r.getBottom();

    juce::Path plate;
    plate.addRoundedRectangle (r, 7.0f);

    juce::DropShadow (juce::Colour (0x99000000), 8, { 0, 3 }).drawForPath (g, plate);

    g.setGradientFill (juce::ColourGradient (plateTop, 0.0f, y, plateBot, 0.0f, bottom, false));
    g.fillPath (plate);
    fillGrain (g, plate, 0.1f);

    g.setColour (norvask::display);
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 7.0f, 1.0f);

    g.setColour (juce::Colour (0x17ffffff));
    g.drawLine (x + 7.0f, y + 1.2f, right - 7.0f, y + 1.2f, 1.2f);
    g.setColour (juce::Colour (0x80000000));
    g.drawLine (x + 7.0f, bottom - 0.8f, right - 7.0f, bottom - 0.8f, 1.0f);

    // A plate of 44 px or less is nearly all header, so it gets no groove.
    if (h > 44.0f)
    {
        g.setColour (groove);
        g.drawLine (x, y + 40.5f, right, y + 40.5f, 1.0f);
        g.setColour (juce::Colour (0x12ffffff));
        g.drawLine (x, y + 41.5f, right, y + 41.5f, 1.0f);
    }

    const auto titleFont = norvask::ui::sansFont (12.0f);
    const auto tw = norvask::ui::trackedWidth (titleFont, title, 2.8f);
    g.setColour (titleGrey);
    g.setFont (titleFont);
    norvask::ui::drawTracked (g, title, { x + 16.0f, y, juce::jmax (tw + 4.0f, 0.0f), 40.0f },
                              juce::Justification::centredLeft, 2.8f);

    // Starts 12 px after the title and ends 16 px before the right edge: w = 400 and tw = 100 give
    // x + 128 to x + 384.
    if (subtitle.isNotEmpty())
    {
        g.setColour (norvask::textDim);
        g.setFont (norvask::ui::sansFont (9.0f));
        norvask::ui::drawTracked (g, subtitle, { x + 28.0f + tw, y, juce::jmax (w - 44.0f - tw, 0.0f), 40.0f },
                                  juce::Justification::centredLeft, 1.4f);
    }
}
} // namespace norvask::surface
