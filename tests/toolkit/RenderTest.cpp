// Rendering checks: palette colours at the points that matter, text present, grain tile fixed.
#include "ToolkitTestSupport.h"
#include "TestArtefacts.h"
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/surface/Plates.h"
#include "toolkit/surface/ValuePanels.h"
#include "toolkit/ui/ValueControls.h"

using namespace norvask;
namespace fx = norvask::test;
using norvask::test::colourDistance;
using norvask::test::countNear;
using norvask::test::keepPng;
using norvask::test::render;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Angles run clockwise from 12 o'clock in radians, and y grows downwards, hence the minus. With
// centre (55, 55) and radius 33, angle 0 gives (55, 22) and pi / 2 gives (88, 55).
juce::Point<int> polarPixel (juce::Point<float> c, float radius, float angle)
{
    return juce::Point<float> (c.x + radius * std::sin (angle), c.y - radius * std::cos (angle)).roundToInt();
}

// Same hue family as the accent, allowing for the shadows laid over the arc.
bool accentish (juce::Colour pixel, juce::Colour accent)
{
    // The hue difference does not wrap round, so this suits accents away from red, where hue jumps
    // between 0 and 1. The brightness floor is relative, so a darker accent gets a lower one.
    return std::abs (pixel.getHue() - accent.getHue()) < 0.04f && pixel.getSaturation() > 0.4f
           && pixel.getBrightness() > 0.45f * accent.getBrightness();
}

// Blends a translucent colour the way the drawing code would, giving the opaque result to compare
// pixels with.
juce::Colour over (juce::Colour background, juce::Colour top)
{
    return background.overlaidWith (top);
}

struct RenderTest : ::testing::Test
{
    NorvaskLookAndFeel lookAndFeel { NorvaskLookAndFeel::Bare{} };
};
} // namespace

//==============================================================================
TEST_F (RenderTest, PopupMenuItems)
{
    const juce::Colour menuFill (0xff1d2127);
    const juce::Colour red (0xffff0000);

    // A null textColour means the item brings no colour of its own.
    struct Case
    {
        const char* name;
        bool separator, active, highlighted, ticked, subMenu;
        const juce::Colour* textColour;
        juce::Colour atLeftColumn;   // pixel (6, 12): highlight or menu fill
        juce::Colour textInk;        // expected to appear in the text area
    };
    const auto highlight = over (menuFill, juce::Colour (0x12ffffff));
    // An inactive item shows no highlight even when flagged as highlighted, and its text is grey.
    // An item's own colour wins over that grey: "own-colour" is inactive too, yet is expected in
    // red.
    const Case cases[] = {
        { "plain",              false, true,  false, false, false, nullptr, menuFill,  text },
        { "highlighted",        false, true,  true,  false, false, nullptr, highlight, juce::Colours::white },
        { "inactive-highlight", false, false, true,  false, false, nullptr, menuFill,  juce::Colour (0xff98a1ad) },
        { "own-colour",         false, false, false, false, false, &red,    menuFill,  red },
        { "ticked",             false, true,  false, true,  true,  nullptr, menuFill,  text },
    };

    // The sheet stacks the cases in rows of 24 px for the kept picture; the checks read the
    // separate images.
    juce::Image sheet (juce::Image::ARGB, 200, 24 * (int) std::size (cases), true);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        {
            juce::Graphics g (image);
            g.fillAll (menuFill);
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, 24 }, c.separator, c.active, c.highlighted, c.ticked,
                                           c.subMenu, "Deep Item", "Ctrl+D", nullptr, c.textColour);
        }
        juce::Graphics (sheet).drawImageAt (image, 0, 24 * (int) i);

        // A distance of up to 2 allows for rounding in the alpha blend.
        EXPECT_LE (colourDistance (image.getPixelAt (6, 12), c.atLeftColumn), 2);
        // Columns 28 to 117 leave out the tick at 16 and the submenu arrow from 180 on. One pixel
        // near the ink is enough, since anti-aliased glyph edges are mixed with the background.
        EXPECT_GT (countNear (image, { 28, 0, 90, 24 }, c.textInk, 40), 0);
        // Comparing with the flag also fails an unticked row that shows amber here.
        EXPECT_EQ (colourDistance (image.getPixelAt (16, 12), amber) <= 4, c.ticked);   // the tick dot
        if (c.subMenu)
        {
            EXPECT_GT (countNear (image, { 180, 4, 12, 16 }, c.textInk, 60), 0);
        }
    }
    keepPng (sheet, "menu-items");
}

TEST_F (RenderTest, PopupMenuSeparatorAndBackground)
{
    const juce::Colour menuFill (0xff1d2127);
    juce::Image image (juce::Image::ARGB, 100, 9, true);
    {
        juce::Graphics g (image);
        g.fillAll (menuFill);
        // The separator flag has to win over active, highlighted and the text: the exact menu fill
        // checked beside the line leaves no room for a highlight.
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 100, 9 }, true, true, true, false, false, "x", {}, nullptr, nullptr);
    }
    EXPECT_EQ (image.getPixelAt (50, 4), surface::insetEdge);   // middle row, rounded down
    EXPECT_LE (colourDistance (image.getPixelAt (50, 5), over (menuFill, juce::Colour (0x0fffffff))), 1);
    // The line covers x = 10 to 89, so 9 and 90 are the first free pixels on either side.
    EXPECT_EQ (image.getPixelAt (9, 4), menuFill);               // 10 px free at each end
    EXPECT_EQ (image.getPixelAt (90, 4), menuFill);
    EXPECT_EQ (image.getPixelAt (50, 3), menuFill);

    juce::Image window (juce::Image::ARGB, 120, 60, true);
    {
        juce::Graphics g (window);
        lookAndFeel.drawPopupMenuBackgroundWithOptions (g, 120, 60, juce::PopupMenu::Options());
    }
    keepPng (window, "menu-background");
    // The border is sampled at the middle of the left and top sides, clear of the corners.
    EXPECT_EQ (window.getPixelAt (0, 30), surface::insetEdge);
    EXPECT_EQ (window.getPixelAt (60, 0), surface::insetEdge);
    EXPECT_GT (window.getPixelAt (60, 1).getBrightness(), window.getPixelAt (60, 2).getBrightness());   // top highlight
    EXPECT_GT (window.getPixelAt (60, 3).getBrightness(), window.getPixelAt (60, 56).getBrightness());  // gradient down
    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSizeWithOptions (juce::PopupMenu::Options()), 6);
}

TEST_F (RenderTest, SectionHeaderIsUpperCase)
{
    auto draw = [this] (const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, 160, 24, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuSectionHeaderWithOptions (g, { 0, 0, 160, 24 }, name, juce::PopupMenu::Options());
        return image;
    };
    // Both spellings are drawn through the same lambda, so a difference can come only from the
    // letter case.
    const auto mixed = draw ("Factory Presets"), upper = draw ("FACTORY PRESETS");
    keepPng (mixed, "menu-header");

    int differing = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 160; ++x)
            differing += mixed.getPixelAt (x, y) != upper.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // Two blank images would also be equal, so some title ink has to be present.
    EXPECT_GT (countNear (mixed, { 14, 0, 146, 24 }, surface::titleGrey, 40), 0);
}

// Red is offered both as the component's colour and as the argument, and neither may show in the
// fill. Hover and press change the fill, while the toggled state turns the outline amber.
TEST_F (RenderTest, TextButtonIgnoresItsOwnColour)
{
    struct Case { bool highlighted, down, toggled; juce::Colour fill, outline; };
    const Case cases[] = {
        { false, false, false, juce::Colour (0xff1e2228), line },
        { true,  false, false, juce::Colour (0xff24282e), line },
        { true,  true,  true,  juce::Colour (0xff2a2e34), amber },
    };

    for (const auto& c : cases)
    {
        juce::TextButton button;
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setSize (80, 24);
        juce::Image image (juce::Image::ARGB, 80, 24, true);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down);
        // (40, 12) is the middle of the button and (40, 0) its top edge. The comparison is exact
        // because both are flat colours.
        EXPECT_EQ (image.getPixelAt (40, 12), c.fill);
        EXPECT_EQ (image.getPixelAt (40, 0), c.outline);
    }
}

TEST_F (RenderTest, RotarySliderArcOrigin)
{
    struct Case { const char* name; const char* key; double value; int expectedAmberAtTop; };
    // Default rotary angles 1.2 pi .. 2.8 pi: the middle is 12 o'clock.
    const Case cases[] = {
        { "plain-at-start",     nullptr,      0.0,  0 },
        { "plain-at-end",       nullptr,      1.0,  1 },
        { "bipolar-false-key",  "bipolar",    0.75, 1 },
        { "bipolar-at-centre",  "bipolar",    0.5,  0 },
        { "inverse-from-end",   "inverseArc", 0.9,  0 },
        { "inverse-at-start",   "inverseArc", 0.0,  1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Slider slider (juce::Slider::Rotary, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRange (0.0, 1.0);
        slider.setValue (c.value);
        slider.setBounds (0, 0, 100, 100);
        if (c.key != nullptr)
            slider.getProperties().set (c.key, false);   // presence counts, not the value

        // On a transparent background, a pixel that was not drawn cannot pass for amber.
        const auto image = render (slider, juce::Colours::transparentBlack);
        keepPng (image, juce::String ("rotary-") + c.name);
        // Centre (50, 50), r = 46, the arc at radius 45.
        EXPECT_EQ (colourDistance (image.getPixelAt (50, 5), amber) <= 10 ? 1 : 0, c.expectedAmberAtTop);
        // At the start of a plain slider no arc may appear anywhere, not just at the top.
        if (c.value == 0.0 && c.key == nullptr)
        {
            EXPECT_EQ (countNear (image, image.getBounds(), amber, 30), 0);
        }
        // The slider does not own the look-and-feel, so it is detached before the slider goes.
        slider.setLookAndFeel (nullptr);
    }
}

TEST_F (RenderTest, SliderTextBoxAndComboBox)
{
    juce::Slider slider (juce::Slider::Rotary, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&lookAndFeel);
    // The look-and-feel hands over ownership of the label, hence the unique_ptr.
    std::unique_ptr<juce::Label> label (lookAndFeel.createSliderTextBox (slider));
    EXPECT_EQ (label->findColour (juce::Label::textColourId), amber);
    EXPECT_EQ (label->findColour (juce::Label::outlineWhenEditingColourId), amberDim);
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    slider.setLookAndFeel (nullptr);

    juce::ComboBox box;
    box.setLookAndFeel (&lookAndFeel);
    box.addItem ("Tube", 1);
    box.setSelectedId (1);
    box.setBounds (0, 0, 120, 24);
    const auto image = render (box, juce::Colours::transparentBlack);
    keepPng (image, "combo");
    EXPECT_EQ (image.getPixelAt (60, 0), line);                        // unfocused outline
    EXPECT_EQ (image.getPixelAt (107, 11), textDim);                   // arrow, centre (107, 11)
    // The area ends at x = 103, left of the arrow, so the ink found belongs to the label.
    EXPECT_GT (countNear (image, { 8, 1, 96, 22 }, text, 60), 0);      // label text
    box.setLookAndFeel (nullptr);
}

//==============================================================================
TEST_F (RenderTest, KnobFacePointerAndArc)
{
    struct Case { const char* name; double value; bool bipolar; float pointerAngle; bool arcAtTop; };
    // The range 0 to 100 maps to -0.75 pi to 0.75 pi. Value 10 gives -0.75 pi + 0.1 * 1.5 pi =
    // -0.6 pi, and its bipolar arc runs from there up to the top.
    const Case cases[] = {
        { "min",            0.0,   false, -0.75f * pi, false },
        { "max",            100.0, false,  0.75f * pi, true },
        { "bipolar-centre", 50.0,  true,   0.0f,       false },
        { "bipolar-low",    10.0,  true,  -0.6f * pi,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ui::Knob knob (amber);
        knob.setRange (0.0, 100.0);
        knob.setValue (c.value);
        knob.bipolar = c.bipolar;
        knob.setBounds (0, 0, 110, 110);
        const auto image = render (knob, juce::Colours::transparentBlack);
        keepPng (image, juce::String ("knob-") + c.name);

        const juce::Point<float> centre (55, 55);
        EXPECT_LE (colourDistance (image.getPixelAt (polarPixel (centre, 17.0f, c.pointerAngle).x,
                                                     polarPixel (centre, 17.0f, c.pointerAngle).y), amber), 12);
        // The bipolar arc for value 10 ends exactly at 12 o'clock, where its edge is blended.
        // Probing 0.05 rad to the left lands on pixel (53, 22), inside the arc; where no arc is
        // expected, the exact top is probed.
        const auto top = polarPixel (centre, 33.0f, c.arcAtTop ? -0.05f : 0.0f);
        EXPECT_EQ (colourDistance (image.getPixelAt (top.x, top.y), amber) <= 12, c.arcAtTop);
        EXPECT_EQ (image.getPixelAt (55, 40).getAlpha(), 255);   // cap is opaque
    }
}

TEST_F (RenderTest, ProKnobFace)
{
    struct Case { const char* name; double lo, hi, value; int steps; bool arc; };
    // With equal limits a plain proportion would be 0 / 0; the pointer is expected to rest at the
    // start angle with no arc, as at the minimum.
    const Case cases[] = {
        { "continuous-mid", 0, 100, 60, 0, true },
        { "detents-min",    0, 100, 0,  5, false },
        { "empty-range",    5, 5,   5,  0, false },
    };

    const juce::Colour accent (0xff5fa8d3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        surface::ProKnob knob (accent);
        knob.steps = c.steps;
        knob.setRange (c.lo, c.hi);
        knob.setValue (c.value);
        knob.setBounds (0, 0, 110, 110);
        const auto image = render (knob, juce::Colours::transparentBlack);
        keepPng (image, juce::String ("proknob-") + c.name);

        const juce::Point<float> centre (55, 55);
        // Value 60 of 100 gives -0.75 pi + 0.9 pi = 0.15 pi; the other cases sit at the start
        // angle.
        const auto a = c.arc ? -0.75f * pi + 1.5f * pi * 0.6f : -0.75f * pi;
        const auto tip = polarPixel (centre, 20.0f, a);
        EXPECT_LE (colourDistance (image.getPixelAt (tip.x, tip.y), accent), 16);
        // -0.3 pi lies between the start and 0.15 pi, so the arc covers it in the continuous case
        // alone.
        const auto onArc = polarPixel (centre, 33.0f, -0.3f * pi);
        EXPECT_EQ (accentish (image.getPixelAt (onArc.x, onArc.y), accent), c.arc);
        // Major ticks at both ends, minor ones between.
        const auto start = polarPixel (centre, 43.0f, -0.75f * pi);
        EXPECT_LE (colourDistance (image.getPixelAt (start.x, start.y), juce::Colour (0xff5d6775)), 40);
    }
}

// The editor may set a knob up through the base class; the detailed face must draw what it was told.
TEST_F (RenderTest, ProKnobDrawsTheBaseKnobsSettings)
{
    const juce::Colour accent (0xff5fa8d3);
    surface::ProKnob knob (amber);
    // Writing through a base reference reaches the base members. If the derived class declared
    // fields of the same name, it would go on drawing the amber given to its constructor.
    ui::Knob& base = knob;
    base.accent = accent;
    base.bipolar = true;
    knob.setRange (0.0, 100.0);
    knob.setValue (10.0);
    knob.setBounds (0, 0, 110, 110);
    const auto image = render (knob, juce::Colours::transparentBlack);

    // A bipolar arc from 12 o'clock down to the value, in the accent set through the base.
    const juce::Point<float> centre (55, 55);
    // Value 10 points to -0.6 pi. A bipolar arc from there to the top crosses -0.3 pi, while a
    // plain arc from -0.75 pi would stop short of it, so this pixel proves that the flag arrived.
    const auto onArc = polarPixel (centre, 33.0f, -0.3f * pi);
    EXPECT_TRUE (accentish (image.getPixelAt (onArc.x, onArc.y), accent));
    const auto tip = polarPixel (centre, 20.0f, -0.6f * pi);
    EXPECT_LE (colourDistance (image.getPixelAt (tip.x, tip.y), accent), 16);
}

TEST_F (RenderTest, FaderFillGrowsFromZeroPoint)
{
    const juce::Colour accent (0xff57d97a);
    // The expected fill is the accent at alpha 0x57 laid over the display colour.
    const auto fill = display.overlaidWith (accent.withAlpha ((juce::uint8) 0x57));

    struct Case { const char* name; double lo, hi, value; bool centreZero; int filledX, emptyX, thumbX; };
    // 220 px wide: travel x = 10 .. 210.
    const Case cases[] = {
        { "centre-zero-up",   -24, 12,  6,  true,  135, 80,  160 },
        { "centre-zero-down", -24, 12, -12, true,  80,  135, 60 },
        { "positive-range",    0, 100, 50,  false, 60,  160, 110 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ui::Fader fader (accent, { -24.0f, 0.0f, 12.0f });
        fader.setRange (c.lo, c.hi);
        fader.centreZero = c.centreZero;
        fader.setValue (c.value);
        fader.setBounds (0, 0, 220, 34);
        const auto image = render (fader, juce::Colours::transparentBlack);
        keepPng (image, juce::String ("fader-") + c.name);

        // The filled and empty probes lie on opposite sides of the zero point or thumb, so a fill
        // growing from the wrong end fails at least one of them.
        EXPECT_LE (colourDistance (image.getPixelAt (c.filledX, 11), fill), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (c.emptyX, 11), display), 2);
        EXPECT_LE (colourDistance (image.getPixelAt (c.thumbX, 11), accent), 2);   // thumb line
    }
}

TEST_F (RenderTest, ValueBoxes)
{
    fx::TestProcessor proc;
    juce::Slider slider;
    // The attachment gives the slider the parameter's range and text conversion. It is declared
    // after the processor and the slider, so it is destroyed before both.
    juce::SliderParameterAttachment attachment (*proc.gain, slider);
    attachment.sendInitialUpdate();
    slider.setValue (-3.5);

    ui::ValueBox plain (slider);
    plain.setBounds (0, 0, 70, 20);
    const auto plainImage = render (plain, juce::Colours::transparentBlack);
    keepPng (plainImage, "valuebox");
    // The outline is one pixel thick: row 0 has the line colour and row 1 already the fill.
    EXPECT_EQ (plainImage.getPixelAt (35, 1), display);
    EXPECT_EQ (plainImage.getPixelAt (35, 0), line);
    EXPECT_GT (countNear (plainImage, plainImage.getBounds(), text, 40), 0);

    struct Case { const char* name; const char* shown; bool inset; bool suffixDrawn; };
    // A suffix counts as drawn only where the shown text ends in the unit; "Off" has none, so the
    // word stands alone.
    const Case cases[] = {
        { "inset-with-unit", "12.0 dB", true,  true },
        { "word-alone",      "Off",     true,  false },
        { "flush-left",      "-3.5 dB", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Slider s;
        const juce::String shown (c.shown);
        // The text is fixed whatever the slider's value, which lets a case dictate what the box
        // has to split. Capturing by value gives the function its own copy.
        s.textFromValueFunction = [shown] (double) { return shown; };
        surface::ProValueBox box (s, "dB", c.inset);
        box.setBounds (0, 0, 80, 22);
        const auto image = render (box, juce::Colours::transparentBlack);
        keepPng (image, juce::String ("provaluebox-") + c.name);

        // The value text without its suffix, drawn where the box would place it alone.
        juce::Slider bare;
        // Capturing by reference is fine because box is declared earlier and outlives bare within
        // the iteration.
        bare.textFromValueFunction = [&box] (double) { return box.valueText(); };
        surface::ProValueBox valueOnly (bare, {}, c.inset);
        valueOnly.setBounds (0, 0, 80, 22);
        const auto withoutSuffix = render (valueOnly, juce::Colours::transparentBlack);

        int differing = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 80; ++x)
                differing += image.getPixelAt (x, y) != withoutSuffix.getPixelAt (x, y) ? 1 : 0;

        EXPECT_GT (countNear (image, image.getBounds(), text, 40), 0);
        // For "Off" the two images have to match pixel for pixel, so an undrawn suffix must not
        // shift the word either.
        EXPECT_EQ (differing > 0, c.suffixDrawn);
        if (c.suffixDrawn)
        {
            EXPECT_GT (countNear (image, image.getBounds(), textDim, 30), 0);
        }
        // An inset box paints its own fill near the lower corner; a flush one leaves the
        // background transparent.
        if (c.inset)
            EXPECT_EQ (image.getPixelAt (2, 19), surface::insetFill);
        else
            EXPECT_EQ (image.getPixelAt (78, 19).getAlpha(), 0);
    }
}

//==============================================================================
TEST (Grain, TileIsFixedAndShared)
{
    const auto tile = surface::grainImage();
    // A wrong size ends the test here, before the loops read pixels up to 127.
    ASSERT_EQ (tile.getWidth(), 128);
    ASSERT_EQ (tile.getHeight(), 128);
    // Equal data addresses show that both calls return the same pixels rather than two equal
    // tiles.
    EXPECT_EQ (juce::Image::BitmapData (tile, juce::Image::BitmapData::readOnly).data,
               juce::Image::BitmapData (surface::grainImage(), juce::Image::BitmapData::readOnly).data);

    // The first draws of a generator seeded 0x5eed fill row 0 from the left.
    juce::Random random (0x5eed);
    for (int x = 0; x < 4; ++x)
    {
        // One draw decides both colour and strength: 0.3 gives white at alpha 0.15, and 0.8 gives
        // black at 0.3 * 0.9 = 0.27. Drawing more than once per pixel would shift the whole
        // sequence.
        const auto v = random.nextFloat();
        const auto expected = v < 0.5f ? juce::Colours::white.withAlpha (v * 0.5f)
                                       : juce::Colours::black.withAlpha ((v - 0.5f) * 0.9f);
        EXPECT_EQ (tile.getPixelAt (x, 0).getAlpha(), expected.getAlpha());
        // ARGB pixels are stored premultiplied, so at a very low alpha too little of the colour
        // survives to tell white from black.
        if (expected.getAlpha() > 8)
        {
            EXPECT_EQ (tile.getPixelAt (x, 0).getBrightness() > 0.5f, v < 0.5f);
        }
    }

    int maxAlpha = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            maxAlpha = juce::jmax (maxAlpha, (int) tile.getPixelAt (x, y).getAlpha());
    // The strongest black is just under 0.45 * 255 = 114.75, which rounds to 115.
    EXPECT_LE (maxAlpha, 115);   // black specks stay below 0.45
    keepPng (tile.rescaled (256, 256, juce::Graphics::lowResamplingQuality), "grain-tile");
}

TEST (Grain, FillOpacityIsLimited)
{
    struct Case { float opacity; float scale; };
    // Opacity is clamped to 0 to 1, so -1 behaves like 0 and 3 like 1. An opacity of 0.1 becomes
    // 25.5 in 8 bits, rounded to 26, hence 26 / 255 rather than a plain 0.1.
    for (auto c : { Case { -1.0f, 0.0f }, Case { 0.0f, 0.0f }, Case { 0.1f, 26.0f / 255.0f }, Case { 1.0f, 1.0f }, Case { 3.0f, 1.0f } })
    {
        // The image starts fully transparent, so its alpha after filling is just the tile's alpha
        // times the opacity.
        juce::Image image (juce::Image::ARGB, 128, 128, true);
        {
            juce::Graphics g (image);
            juce::Path square;
            square.addRectangle (0, 0, 128, 128);
            surface::fillGrain (g, square, c.opacity);
        }
        const auto tile = surface::grainImage();
        int worst = 0;
        // Steps of 7 and 5 sample 19 rows by 26 columns instead of all 16384 pixels.
        for (int y = 0; y < 128; y += 7)
            for (int x = 0; x < 128; x += 5)
                worst = juce::jmax (worst, std::abs ((int) image.getPixelAt (x, y).getAlpha()
                                                     - juce::roundToInt (tile.getPixelAt (x, y).getAlpha() * c.scale)));
        // Scaling and rounding may differ by one level, but no more.
        EXPECT_LE (worst, 1) << "opacity " << c.opacity;
    }
}

TEST (Plate, BandTitleAndSubtitle)
{
    struct Case { const char* name; float h; const char* subtitle; bool band; };
    // The band appears only above a height of 44. Even the 44 px plate, which covers rows 20 to
    // 63, includes the probed row 60, so a missing groove there is due to the rule and not to the
    // plate ending early.
    const Case cases[] = {
        { "short",       44.0f, "",         false },
        { "tall",        45.0f, "",         true },
        { "with-sub",    120.0f, "FET COMP", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image image (juce::Image::ARGB, 300, 170, true);
        {
            juce::Graphics g (image);
            // The opaque ground gives the shadow something to darken for the last check.
            g.fillAll (surface::groundLo);
            surface::drawPlate (g, { 20, 20, 260, c.h }, "CRUSH", c.subtitle);
        }
        keepPng (image, juce::String ("plate-") + c.name);

        // The band's dark groove covers row y + 40 of the plate.
        EXPECT_EQ (colourDistance (image.getPixelAt (150, 60), surface::groove) <= 6, c.band);
        // Title and subtitle are told apart by ink: the grey title is sought from x = 36, the
        // dimmer subtitle from x = 120, and the latter has to be absent when the string is empty.
        EXPECT_GT (countNear (image, { 36, 20, 100, 40 }, surface::titleGrey, 40), 0);
        EXPECT_EQ (countNear (image, { 120, 20, 150, 40 }, textDim, 30) > 0, juce::String (c.subtitle).isNotEmpty());
        EXPECT_EQ (image.getPixelAt (20 + 130, 20 + 30).getAlpha(), 255);
        // Shadow below the plate, ground elsewhere.
        EXPECT_LT (image.getPixelAt (150, 20 + (int) c.h + 3).getBrightness(), surface::groundLo.getBrightness() + 0.001f);
    }
}
