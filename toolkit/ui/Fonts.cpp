/*
 * Builds fonts from embedded typefaces at point heights and lays out letter-spaced text. Each face
 * is created on first use, together with a factor read from its own tables that converts points to
 * JUCE heights. trackedWidth and drawTracked measure characters through the same helper, so
 * alignment matches what is drawn.
 */
#include "toolkit/ui/Fonts.h"
#include "NorvaskFonts.h"

namespace norvask::ui
{
namespace
{
// A face made once from its embedded data and kept until the process ends, so no editor teardown
// can pull it from under a cached font.
struct EmbeddedFace
{
    juce::Typeface::Ptr typeface;
    // JUCE 7 scales FreeType faces by the hhea ascender minus descender, not by the em: a font whose
    // em is p points needs a JUCE height of p times this (1.3 for the Plex faces: 1025 + 275 per 1000).
    float emToJuceHeight = 1.0f;
};

// (ascender - descender) / unitsPerEm from the face's own 'head' and 'hhea' tables; 0 if unreadable.
float emToJuceHeightOf (const char* data, int size)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
    // Values in the file are big-endian. Reads past the end give -1, so data too short for a table
    // count skips the loop and the result is 0.
    const auto u16 = [&] (int at) { return at + 2 <= size ? (int) ((bytes[at] << 8) | bytes[at + 1]) : -1; };
    // Descenders are usually negative: a raw 65261 becomes -275.
    const auto s16 = [&] (int at) { const auto v = u16 (at); return v >= 0x8000 ? v - 0x10000 : v; };
    const auto u32 = [&] (int at) { return at + 4 <= size ? (int) juce::ByteOrder::bigEndianInt (bytes + at) : -1; };

    int unitsPerEm = 0, ascender = 0, descender = 0;
    const auto tables = u16 (4);
    for (int i = 0; i < tables; ++i)
    {
        const auto record = 12 + 16 * i;
        const auto offset = u32 (record + 8);
        // An offset with its top bit set turns negative in the int conversion and is rejected
        // here, as is a table record that runs past the data.
        if (offset < 0 || record + 16 > size)
            return 0.0f;
        const auto tag = juce::String (data + record, 4);
        if (tag == "head")
            unitsPerEm = u16 (offset + 18);
        else if (tag == "hhea")
        {
            ascender = s16 (offset + 4);
            descender = s16 (offset + 6);
        }
    }
    // A missing table leaves its values at 0 and fails this test. With 1025, -275 and 1000 units
    // the result is 1300 / 1000 = 1.3.
    return unitsPerEm > 0 && ascender > descender ? (float) (ascender - descender) / (float) unitsPerEm : 0.0f;
}

const EmbeddedFace* makeFace (const char* data, int size)
{
    const auto factor = emToJuceHeightOf (data, size);
    jassert (factor > 0.0f); // the embedded data is not a TrueType face
    // In release builds an unreadable face falls back to a factor of 1, so heights pass through
    // unconverted instead of collapsing to 0.
    return new EmbeddedFace { juce::Typeface::createSystemTypefaceFor (data, (size_t) size),
                              factor > 0.0f ? factor : 1.0f };
}

const EmbeddedFace& plexSansSemiBold()
{
    // The static pointer makes the face once, on the first call. Its object is never deleted, so
    // no destructor runs on it at exit.
    static const auto* face = makeFace (NorvaskBinary::IBMPlexSans_600SemiBold_ttf, NorvaskBinary::IBMPlexSans_600SemiBold_ttfSize);
    return *face;
}

const EmbeddedFace& plexMonoRegular()
{
    static const auto* face = makeFace (NorvaskBinary::IBMPlexMono_400Regular_ttf, NorvaskBinary::IBMPlexMono_400Regular_ttfSize);
    return *face;
}

const EmbeddedFace& plexMonoLight()
{
    static const auto* face = makeFace (NorvaskBinary::IBMPlexMono_300Light_ttf, NorvaskBinary::IBMPlexMono_300Light_ttfSize);
    return *face;
}

juce::Font fontAtPoints (const EmbeddedFace& face, float points)
{
    // 8 points with a factor of 1.3 become a JUCE height of 10.4.
    return juce::Font (face.typeface).withHeight (points * face.emToJuceHeight);
}

float charWidth (const juce::Font& font, const juce::String& c)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, c, 0.0f, 0.0f);
    // The true argument includes whitespace; without it a space would measure 0 and words would
    // run together.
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

    // Tracking goes between characters only: three characters 6 wide with tracking 1 give 2 + 18 =
    // 20.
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

    // The font comes from the graphics context, so the caller must set it before this call.
    const auto font = g.getCurrentFont();
    const auto total = trackedWidth (font, text, tracking);

    // Left is the fallback when neither centred nor right is set. Text wider than the area spills
    // out, on both sides when centred.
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
        // Only the drawn position is rounded, while x keeps its fraction so errors don't add up:
        // steps of 7.4 land on 0, 7 and 15.
        g.drawSingleLineText (c, juce::roundToInt (x), baseline, juce::Justification::left);
        x += charWidth (font, c) + tracking;
    }
}
} // namespace norvask::ui
