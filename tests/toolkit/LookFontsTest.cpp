// Embedded faces, letter-spaced text and the process-wide house look-and-feel.
#include "ToolkitTestSupport.h"
#include "TestArtefacts.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/OrvelLookAndFeel.h"
#include "toolkit/ui/Fonts.h"

using namespace norvask;
namespace fx = norvask::test;

namespace
{
// Measures the advance width: -1 takes in all glyphs and the last argument counts whitespace, so a
// lone space has a width too.
float glyphWidth (const juce::Font& f, const juce::String& s)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, s, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// Takes the bounds of the glyph outlines, so the result is the visible ink without side bearings
// or line height, as the cap height check needs.
juce::Rectangle<float> inkBounds (const juce::Font& f, const juce::String& s)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, s, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    return outline.getBounds();
}
} // namespace

// A face counts as monospaced here when i and W have the same advance to within 0.01. Comparing
// the font's typeface name with that of the typeface it resolves to catches a substituted face.
TEST (Fonts, EmbeddedFacesWithoutSystemFallback)
{
    struct Case { juce::Font font; const char* family; bool monospaced; };
    const Case cases[] = {
        { ui::sansFont (12.0f),      "IBM Plex Sans", false },
        { ui::monoFont (12.0f),      "IBM Plex Mono", true },
        { ui::monoLightFont (12.0f), "IBM Plex Mono", true },
    };

    for (const auto& c : cases)
    {
        auto typeface = c.font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        SCOPED_TRACE (typeface->getName() + " / " + typeface->getStyle());
        EXPECT_TRUE (typeface->getName().startsWith (c.family));
        EXPECT_EQ (c.font.getTypefaceName(), typeface->getName());
        EXPECT_EQ (std::abs (glyphWidth (c.font, "i") - glyphWidth (c.font, "W")) < 0.01f, c.monospaced);
        EXPECT_GT (glyphWidth (c.font, juce::String::charToString (0x2212)), 0.0f);
    }

    // Regular and Light are distinct faces of one family.
    EXPECT_NE (ui::monoFont (12.0f).getTypefacePtr(), ui::monoLightFont (12.0f).getTypefacePtr());
    EXPECT_NE (ui::monoFont (12.0f).getTypefacePtr()->getStyle(), ui::monoLightFont (12.0f).getTypefacePtr()->getStyle());
}

// Ascent and descent add up to 1.3 em, so a 12 point font needs a line height of 15.6: 12.3 above
// the baseline and 3.3 below. The tolerances scale with the size.
TEST (Fonts, HeightsArePointSizes)
{
    // These faces have an ascender of 1.025 em and a cap height of 0.698 em.
    for (float points : { 8.0f, 9.0f, 12.0f, 40.0f })
    {
        for (const auto& font : { ui::sansFont (points), ui::monoFont (points), ui::monoLightFont (points) })
        {
            SCOPED_TRACE (font.getTypefaceName() + " at " + juce::String (points));
            EXPECT_NEAR (font.getAscent(), 1.025f * points, 1.0e-3f * points);
            EXPECT_NEAR (font.getDescent(), 0.275f * points, 1.0e-3f * points);
            EXPECT_NEAR (inkBounds (font, "H").getHeight(), 0.698f * points, 0.01f * points);
        }
    }
}

// Compares typeface pointers, not names, so loading the same face again for another size would
// fail.
TEST (Fonts, EachFaceIsMadeOnce)
{
    EXPECT_EQ (ui::sansFont (9.0f).getTypefacePtr(), ui::sansFont (30.0f, true).getTypefacePtr());
    EXPECT_EQ (ui::monoFont (8.0f).getTypefacePtr(), ui::monoFont (12.0f).getTypefacePtr());
    EXPECT_EQ (ui::monoLightFont (9.0f).getTypefacePtr(), ui::monoLightFont (11.0f).getTypefacePtr());
}

// Tracking goes between characters and not after the last one: three characters at 1.4 add 2.8,
// and a single one adds nothing. A space counts as a character, so "A A" has two gaps.
TEST (Fonts, TrackedWidthSumsCharactersAndGaps)
{
    const auto font = ui::sansFont (12.0f);
    const auto a = glyphWidth (font, "A"), v = glyphWidth (font, "V"), space = glyphWidth (font, " ");

    EXPECT_EQ (ui::trackedWidth (font, {}, 3.0f), 0.0f);
    EXPECT_FLOAT_EQ (ui::trackedWidth (font, "A", 3.0f), a);
    EXPECT_FLOAT_EQ (ui::trackedWidth (font, "AVA", 1.4f), a + v + a + 2.8f);   // no kerning between pairs
    EXPECT_FLOAT_EQ (ui::trackedWidth (font, "A A", 2.0f), a + space + a + 4.0f);
    EXPECT_GT (space, 0.0f);
}

// drawTracked must match drawing each character by hand at the rounded positions.
TEST (Fonts, DrawTrackedPlacesEachCharacter)
{
    const auto font = ui::sansFont (12.0f);
    const auto w = [&] (const char* c) { return glyphWidth (font, c); };
    const auto ascent = font.getAscent(), descent = font.getDescent();

    // startX and baseline are the unrounded position of the first character, worked out from the
    // area and the flags independently of drawTracked.
    struct Case
    {
        const char* name;
        juce::String text;
        juce::Rectangle<float> area;
        int flags;
        float tracking;
        float startX, baseline;
        int firstX = -1;   // where the first character must land, when the case is about rounding
    };

    const float wAB = w ("A") + w ("B") + 2.0f;
    // In a 40 px high area the centred baseline is 20 + (12.3 - 3.3) / 2, about 24.5. Ties in x go
    // to the even pixel: 10.5 lands on 10 and 11.5 on 12. Where flags conflict, top beats bottom
    // and centred beats right. Right-aligned text keeps its right edge even if it then starts left
    // of the area.
    const Case cases[] = {
        { "left-tie-down",   "AB", { 10.5f, 0, 80, 40 }, juce::Justification::centredLeft, 2.0f, 10.5f, 20.0f + (ascent - descent) * 0.5f, 10 },
        { "left-tie-up",     "AB", { 11.5f, 0, 80, 40 }, juce::Justification::centredLeft, 2.0f, 11.5f, 20.0f + (ascent - descent) * 0.5f, 12 },
        { "top-wins",        "AB", { 4, 3, 80, 40 }, juce::Justification::top | juce::Justification::bottom | juce::Justification::left, 2.0f, 4.0f, 3.0f + ascent },
        { "bottom",          "AB", { 4, 3, 80, 40 }, juce::Justification::bottomLeft, 2.0f, 4.0f, 43.0f - descent },
        { "centre-wins",     "AB", { 0, 0, 80, 40 }, juce::Justification::horizontallyCentred | juce::Justification::right, 2.0f, 40.0f - wAB * 0.5f, 20.0f + (ascent - descent) * 0.5f },
        { "right-overflows", "AB", { 0, 0, 10, 40 }, juce::Justification::centredRight, 2.0f, 10.0f - wAB, 20.0f + (ascent - descent) * 0.5f },
        { "justified-left",  "AB", { 6, 0, 80, 40 }, juce::Justification::horizontallyJustified, 2.0f, 6.0f, 20.0f + (ascent - descent) * 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image drawn (juce::Image::ARGB, 100, 50, true), expected (juce::Image::ARGB, 100, 50, true);
        {
            juce::Graphics g (drawn);
            g.setFont (font);
            g.setColour (juce::Colours::white);
            ui::drawTracked (g, c.text, c.area, c.flags, c.tracking);
        }
        {
            juce::Graphics g (expected);
            g.setFont (font);
            g.setColour (juce::Colours::white);
            // x stays unrounded and just the drawing position is rounded, so rounding errors do
            // not add up along the text.
            float x = c.startX;
            for (int i = 0; i < c.text.length(); ++i)
            {
                const auto ch = c.text.substring (i, i + 1);
                const auto drawX = (i == 0 && c.firstX >= 0) ? c.firstX : juce::roundToInt (x);
                g.drawSingleLineText (ch, drawX, juce::roundToInt (c.baseline));
                x += glyphWidth (font, ch) + c.tracking;
            }
        }

        int differing = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                differing += drawn.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

// Tolerance 0 over all 20 x 20 = 400 pixels means that not even a faint antialiased edge may
// appear.
TEST (Fonts, DrawTrackedEmptyDrawsNothing)
{
    juce::Image image (juce::Image::ARGB, 20, 20, true);
    juce::Graphics g (image);
    g.setFont (ui::sansFont (12.0f));
    g.setColour (juce::Colours::white);
    ui::drawTracked (g, {}, { 0, 0, 20, 20 }, juce::Justification::centred, 2.0f);
    EXPECT_EQ (fx::countNear (image, image.getBounds(), juce::Colours::transparentBlack, 0), 400);
}

//==============================================================================
TEST (HouseDefault, SharedWhileAnyHouseLookAndFeelLives)
{
    auto& desktop = juce::Desktop::getInstance();
    auto* juceDefault = &desktop.getDefaultLookAndFeel();

    {
        // A Bare instance holds no shared default and leaves the desktop's setting alone.
        NorvaskLookAndFeel bare { NorvaskLookAndFeel::Bare{} };
        EXPECT_EQ (bare.houseDefault, nullptr);
        EXPECT_EQ (&desktop.getDefaultLookAndFeel(), juceDefault);
    }

    // The weak_ptr watches the shared object's lifetime without prolonging it; a shared_ptr here
    // would keep the object alive and make the expiry check below fail.
    std::weak_ptr<NorvaskLookAndFeel::HouseDefault> first;
    {
        auto a = std::make_unique<OrvelLookAndFeel>();
        ASSERT_NE (a->houseDefault, nullptr);
        first = a->houseDefault;
        auto* house = &a->houseDefault->lookAndFeel;
        EXPECT_EQ (&desktop.getDefaultLookAndFeel(), house);
        // The look-and-feel inside the shared object holds no reference back to it; a shared_ptr
        // there would form a cycle and the object would never be released.
        EXPECT_EQ (house->houseDefault, nullptr);
        EXPECT_EQ (house->findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff1d2127));

        auto b = std::make_unique<NorvaskLookAndFeel>();
        EXPECT_EQ (b->houseDefault, a->houseDefault);

        a.reset();   // closing one of two editors changes nothing
        EXPECT_FALSE (first.expired());
        EXPECT_EQ (&desktop.getDefaultLookAndFeel(), house);
    }

    // b was the last holder, so leaving the scope destroyed the shared object, and the desktop
    // must no longer point at the look-and-feel inside it.
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (dynamic_cast<NorvaskLookAndFeel*> (&desktop.getDefaultLookAndFeel()), nullptr);

    // After the last release, a new instance must set up the shared default again.
    OrvelLookAndFeel third;
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &third.houseDefault->lookAndFeel);
}
