#include "toolkit/ui/Fonts.h"
#include "NorvaskFonts.h"

namespace norvask::ui
{
namespace
{
// JUCE 7 scales FreeType faces by ascent + descent; for these faces (1025 + 275 per 1000 units)
// a font whose em is p points needs a JUCE height of 1.3 p.
constexpr float emToJuceHeight = 1.3f;

// Kept until the process ends, so no editor teardown can pull a face from under a cached font.
juce::Typeface::Ptr* leakedTypeface (const char* data, int size)
{
    return new juce::Typeface::Ptr (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}

juce::Typeface::Ptr plexSansSemiBold()
{
    static auto* tf = leakedTypeface (NorvaskBinary::IBMPlexSans_600SemiBold_ttf,
                                      NorvaskBinary::IBMPlexSans_600SemiBold_ttfSize);
    return *tf;
}

juce::Typeface::Ptr plexMonoRegular()
{
    static auto* tf = leakedTypeface (NorvaskBinary::IBMPlexMono_400Regular_ttf,
                                      NorvaskBinary::IBMPlexMono_400Regular_ttfSize);
    return *tf;
}

juce::Typeface::Ptr plexMonoLight()
{
    static auto* tf = leakedTypeface (NorvaskBinary::IBMPlexMono_300Light_ttf,
                                      NorvaskBinary::IBMPlexMono_300Light_ttfSize);
    return *tf;
}

juce::Font fontAtPoints (juce::Typeface::Ptr typeface, float points)
{
    return juce::Font (typeface).withHeight (points * emToJuceHeight);
}

float charWidth (const juce::Font& font, const juce::String& c)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, c, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}
} // namespace

juce::Font sansFont (float height, bool)      { return fontAtPoints (plexSansSemiBold(), height); }
juce::Font monoFont (float height, bool)      { return fontAtPoints (plexMonoRegular(), height); }
juce::Font monoLightFont (float height)       { return fontAtPoints (plexMonoLight(), height); }

float trackedWidth (const juce::Font& font, const juce::String& text, float tracking)
{
    const auto n = text.length();
    if (n == 0)
        return 0.0f;

    float width = tracking * (float) (n - 1);
    for (int i = 0; i < n; ++i)
        width += charWidth (font, text.substring (i, i + 1));
    return width;
}

void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, float tracking)
{
    const auto n = text.length();
    if (n == 0)
        return;

    const auto font = g.getCurrentFont();
    const auto total = trackedWidth (font, text, tracking);

    float x = area.getX();
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x = (area.getX() + area.getWidth() * 0.5f) - total * 0.5f;
    else if (justification.testFlags (juce::Justification::right))
        x = area.getRight() - total;

    const auto ascent = font.getAscent();
    const auto descent = font.getDescent();
    float y;
    if (justification.testFlags (juce::Justification::top))
        y = area.getY() + ascent;
    else if (justification.testFlags (juce::Justification::bottom))
        y = area.getBottom() - descent;
    else
        y = (area.getY() + area.getHeight() * 0.5f) + (ascent - descent) * 0.5f;

    const auto baseline = juce::roundToInt (y);

    for (int i = 0; i < n; ++i)
    {
        const auto c = text.substring (i, i + 1);
        g.drawSingleLineText (c, juce::roundToInt (x), baseline, juce::Justification::left);
        x += charWidth (font, c) + tracking;
    }
}
} // namespace norvask::ui
