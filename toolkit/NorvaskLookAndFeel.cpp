/*
 * Paints buttons, popup menus, combo boxes and rotary knobs in the house colours, through
 * overrides that JUCE calls when a component is drawn or laid out. The Bare constructor fills in
 * colour IDs; the default constructor also takes a share in one process-wide instance that the
 * desktop uses as its default. That instance is reference counted, so it arrives with the first
 * non-Bare object and goes with the last. Drawing keeps no state between calls: menu painting
 * looks several colours up by ID, while buttons, combo boxes and knobs use the palette or literals
 * directly.
 */
#include "toolkit/NorvaskLookAndFeel.h"
#include "toolkit/ui/Fonts.h"

namespace
{
const juce::Colour dialogFill { 0xff1d2127 };
const juce::Colour inactiveMenuText { 0xff98a1ad };
// Alpha 0x0f is 15 of 255, about 6% white, so this tints what is already painted and has to be
// drawn after it.
const juce::Colour faintWhite { 0x0fffffff };

juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Angles are radians clockwise from twelve o'clock, as JUCE passes them for rotary sliders. The
// final true starts a new sub-path at the arc's first point; without it the path would gain a line
// from the origin.
void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.strokePath (arc, roundStroke (thickness));
}
} // namespace

// IDs not set here keep their LookAndFeel_V4 values. drawComboBox and drawButtonBackground take
// their colours from the palette, so recolouring those shapes means editing the methods, not this
// list.
NorvaskLookAndFeel::NorvaskLookAndFeel (Bare)
{
    using namespace norvask;
    setColour (juce::Slider::textBoxTextColourId, amber);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    // The cast picks the 0 to 255 overload of withAlpha over the float one, which expects 0 to 1.
    // 0x4c is 76, about 30% opaque.
    setColour (juce::Slider::textBoxHighlightColourId, amber.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::outlineColourId, line);
    setColour (juce::ComboBox::arrowColourId, textDim);
    setColour (juce::PopupMenu::backgroundColourId, dialogFill);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x12ffffff));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::PopupMenu::headerTextColourId, surface::titleGrey);
    setColour (juce::AlertWindow::backgroundColourId, dialogFill);
    setColour (juce::AlertWindow::textColourId, text);
    setColour (juce::AlertWindow::outlineColourId, line);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::TextButton::textColourOnId, amber);
    setColour (juce::Label::textColourId, text);
    setColour (juce::TooltipWindow::backgroundColourId, panelHi);
    setColour (juce::TooltipWindow::textColourId, text);
    setColour (juce::TooltipWindow::outlineColourId, line);
}

NorvaskLookAndFeel::NorvaskLookAndFeel() : NorvaskLookAndFeel (Bare{})
{
    // HouseDefault builds its own member with Bare, which never comes through here. With the
    // default constructor instead, get() would call itself before its cache was filled.
    houseDefault = HouseDefault::get();
}

NorvaskLookAndFeel::~NorvaskLookAndFeel()
{
    // If this is the last share, the house default is torn down here, while this object is still
    // whole and its base class has not started to be destroyed.
    houseDefault.reset();
}

//==============================================================================
NorvaskLookAndFeel::HouseDefault::HouseDefault()
{
    // The desktop is given the address of a member, which is fully constructed by now.
    // HouseDefault cannot be copied, so that address holds for its whole life.
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
}

NorvaskLookAndFeel::HouseDefault::~HouseDefault()
{
    // Menus drawn with the house default must go before it does. The desktop holds its default
    // only weakly, so it falls back to JUCE's own once lookAndFeel is destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
}

std::shared_ptr<NorvaskLookAndFeel::HouseDefault> NorvaskLookAndFeel::HouseDefault::get()
{
    // Weak, so the cache does not keep the instance alive by itself. Two non-Bare objects share
    // one instance; once both are gone lock() yields null, and a third object gets a new one.
    // Nothing synchronises the check with the assignment below, hence the single-thread rule.
    static std::weak_ptr<HouseDefault> shared;

    if (auto live = shared.lock())
        return live;

    auto created = std::make_shared<HouseDefault>();
    shared = created;
    return created;
}

//==============================================================================
void NorvaskLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The half-pixel inset centres the one-pixel outline on whole pixels. A button 80 wide gives
    // an edge from 0.5 to 79.5, whose stroke fills 0 to 80. jmax keeps a zero-sized button from
    // yielding a negative size.
    const juce::Rectangle<float> r (0.5f, 0.5f,
                                    (float) juce::jmax (0, button.getWidth() - 1),
                                    (float) juce::jmax (0, button.getHeight() - 1));
    // Pressed is tested first, so a button that is both pressed and hovered gets the stronger
    // 0.06. Toggle state affects only the outline below.
    const auto amount = shouldDrawButtonAsDown ? 0.06f : (shouldDrawButtonAsHighlighted ? 0.03f : 0.0f);

    g.setColour (norvask::panel.brighter (amount));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (button.getToggleState() ? norvask::amber : norvask::line);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font NorvaskLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (11.0f, juce::Font::plain);
}

//==============================================================================
void NorvaskLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                             const juce::PopupMenu::Options&)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff22262d), 0.0f, 0.0f,
                                             juce::Colour (0xff1a1d22), 0.0f, (float) height, false));
    g.fillRect (0, 0, width, height);

    // The light line sits one pixel inside each side, on the row below the border, so it needs a
    // width of at least 3.
    if (width > 2)
    {
        g.setColour (faintWhite);
        g.fillRect (1, 1, width - 2, 1);
    }

    // Drawn last so that the border covers the outermost pixels of the gradient.
    g.setColour (norvask::surface::insetEdge);
    g.drawRect (0, 0, width, height, 1);
}

void NorvaskLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                            bool hasSubMenu, const juce::String& text,
                                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                            const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        // A separator is a dark row with a light row beneath it, which looks engraved. For an area
        // at y 100 with height 8, the dark row is 104 and the light one 105. Nothing else is drawn
        // for such an item.
        const auto y = area.getY() + area.getHeight() / 2;
        const auto x0 = (float) (area.getX() + 10);
        const auto x1 = (float) (area.getRight() - 10);
        g.setColour (norvask::surface::insetEdge);
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x0, (float) y, x1, (float) y + 1.0f));
        g.setColour (faintWhite);
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (x0, (float) y + 1.0f, x1, (float) y + 2.0f));
        return;
    }

    // The highlight box is 4 pixels in from the sides and 1 from top and bottom, so neighbouring
    // highlights do not touch. The tick, icon and chevron are placed from this box, but the text's
    // x and width come from the full area.
    const juce::Rectangle<int> r (area.getX() + 4, area.getY() + 1,
                                  juce::jmax (0, area.getWidth() - 8), juce::jmax (0, area.getHeight() - 2));
    const auto cy = (float) (r.getY() + r.getHeight() / 2);

    if (isActive && isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (r.toFloat(), 3.0f);
    }

    juce::Colour tc;
    // A colour supplied with the item wins over everything, including the inactive grey. Otherwise
    // inactive is tested before highlighted, so a disabled item under the mouse stays grey,
    // matching the missing highlight box.
    if (textColourToUse != nullptr)
        tc = *textColourToUse;
    else if (! isActive)
        tc = inactiveMenuText;
    else if (isHighlighted)
        tc = findColour (juce::PopupMenu::highlightedTextColourId);
    else
        tc = findColour (juce::PopupMenu::textColourId);

    g.setColour (tc);
    g.setFont (getPopupMenuFont());

    // The tick dot and the icon share the left margin, so a ticked item shows the dot and its icon
    // is not drawn.
    if (isTicked)
    {
        g.setColour (norvask::amber);
        g.fillEllipse ((float) r.getX() + 9.0f, cy - 3.0f, 6.0f, 6.0f);
        // The chevron and both texts below use the current colour, so the amber of the dot has to
        // be undone here.
        g.setColour (tc);
    }
    else if (icon != nullptr)
    {
        icon->drawWithin (g, juce::Rectangle<float> ((float) r.getX() + 4.0f, (float) r.getY() + 2.0f,
                                                     16.0f, (float) r.getHeight() - 4.0f),
                          juce::RectanglePlacement::centred, 1.0f);
    }

    if (hasSubMenu)
    {
        const auto ax = (float) (r.getX() + r.getWidth() - 12);
        juce::Path chevron;
        chevron.startNewSubPath (ax - 3.0f, cy - 4.0f);
        chevron.lineTo (ax + 1.0f, cy);
        chevron.lineTo (ax - 3.0f, cy + 4.0f);
        g.strokePath (chevron, roundStroke (1.4f));
    }

    // Text starts 28 pixels in and stops 14 short of the right edge, or 26 short with a submenu.
    // In an area 200 wide starting at 0, submenu text ends at 174 and the chevron's points span
    // 181 to 185.
    const auto tw = juce::jmax (0, area.getWidth() - (hasSubMenu ? 54 : 42));
    const juce::Rectangle<int> t (area.getX() + 28, r.getY(), tw, r.getHeight());
    g.drawFittedText (text, t, juce::Justification::centredLeft, 1);

    // The shortcut shares the text's rectangle, aligned to the opposite end.
    if (shortcutKeyText.isNotEmpty())
        g.drawText (shortcutKeyText, t.toFloat(), juce::Justification::centredRight, true);
}

void NorvaskLookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                                const juce::String& sectionName,
                                                                const juce::PopupMenu::Options&)
{
    g.setFont (norvask::ui::sansFont (10.5f));
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName.toUpperCase(),
                      area.getX() + 14, area.getY() + 4,
                      juce::jmax (0, area.getWidth() - 28), juce::jmax (0, area.getHeight() - 4),
                      juce::Justification::centredLeft, 1);
}

juce::Font NorvaskLookAndFeel::getPopupMenuFont()
{
    // drawPopupMenuItem paints with this font and JUCE's stock item sizing measures with it, so a
    // change here alters item widths as well as the lettering.
    return norvask::ui::sansFont (12.5f);
}

int NorvaskLookAndFeel::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 6;
}

//==============================================================================
void NorvaskLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1));
    g.setColour (norvask::panel);
    g.fillRoundedRectangle (r, 4.0f);
    // Passing true also counts focus held by a child, such as the text editor of an editable box.
    g.setColour (box.hasKeyboardFocus (true) ? norvask::amberDim : norvask::line);
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const auto cx = (float) width - 13.0f;
    // Raised one pixel because the triangle reaches further down than up. At height 24 it runs
    // from 9.5 to 14, close to the middle at 12.
    const auto cy = (float) height * 0.5f - 1.0f;
    juce::Path arrow;
    arrow.addTriangle (cx - 3.5f, cy - 1.5f, cx + 3.5f, cy - 1.5f, cx, cy + 3.0f);
    g.setColour (norvask::textDim);
    g.fillPath (arrow);
}

juce::Font NorvaskLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (12.0f, juce::Font::plain);
}

void NorvaskLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 16 pixels before the right edge to leave room for the arrow. In a box 120
    // wide it covers 8 to 104, with the arrow centred at 107.
    label.setBounds (8, 1, box.getWidth() - 24, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box)); // Label only repaints when the font differs
}

//==============================================================================
void NorvaskLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const juce::Rectangle<float> b ((float) x + 4.0f, (float) y + 4.0f,
                                    (float) juce::jmax (0, width - 8), (float) juce::jmax (0, height - 8));
    const auto cx = b.getCentreX();
    const auto cy = b.getCentreY();
    // The shorter side sets the radius, so the knob stays circular in an oblong area. A 60 by 60
    // slider gives r = 26 and a face radius R = 21, with the 5 pixels between them left for the
    // value track.
    const auto r = juce::jmin (b.getWidth(), b.getHeight()) / 2.0f;
    const auto R = r - 5.0f;

    // A translucent disc shifted down by a tenth of R. The face painted over it leaves just the
    // lower crescent visible as a shadow.
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (cx - R, cy + 0.1f * R - R, 2.0f * R, 2.0f * R);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a424c), cx, cy - R,
                                             juce::Colour (0xff15181d), cx, cy + R, false));
    g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

    // The smaller disc leaves a ring of the first gradient showing as a rim. At R = 21, 6% is
    // 1.26, so the 1.5 minimum applies and R2 is 19.5.
    const auto R2 = R - juce::jmax (0.06f * R, 1.5f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2c323b), cx, cy - R2,
                                             juce::Colour (0xff1f242b), cx, cy + R2, false));
    g.fillEllipse (cx - R2, cy - R2, 2.0f * R2, 2.0f * R2);

    const auto t = juce::jmax (0.1f * r, 2.2f);
    g.setColour (norvask::line);
    strokeArc (g, cx, cy, r - 1.0f, rotaryStartAngle, rotaryEndAngle, t);

    const auto hover = slider.isMouseOverOrDragging() && slider.isEnabled();
    // sliderPos is the 0 to 1 proportion of travel, mapped linearly onto the sweep.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // Only the presence of the keys counts; "bipolar" wins over "inverseArc".
    const auto& props = slider.getProperties();
    // The value arc runs from this anchor to the current angle. With a sweep of 1.2 pi to 2.8 pi,
    // "bipolar" anchors at 2 pi, so position 0.25 (1.6 pi) lights 1.6 pi to 2 pi. The anchor is
    // the middle of the travel, whatever value lies there.
    auto from = rotaryStartAngle;
    if (props.contains ("bipolar"))
        from = (rotaryStartAngle + rotaryEndAngle) / 2.0f;
    else if (props.contains ("inverseArc"))
        from = rotaryEndAngle;

    // Rounded caps would turn an arc of almost no length into a visible dot, so it is skipped at
    // the anchor.
    if (std::abs (angle - from) > 0.01f)
    {
        g.setColour (! slider.isEnabled() ? norvask::amberDim : (hover ? juce::Colour (0xfff3b763) : norvask::amber));
        strokeArc (g, cx, cy, r - 1.0f, juce::jmin (angle, from), juce::jmax (angle, from), t);
    }

    // Sine for x and minus cosine for y, because angles start at the top and y grows downwards.
    // Angle 0 gives the point d directly above the centre.
    const auto pointAt = [&] (float d) { return juce::Point<float> (cx + d * std::sin (angle), cy - d * std::cos (angle)); };
    juce::Path pointer;
    pointer.startNewSubPath (pointAt (0.52f * R));
    pointer.lineTo (pointAt (0.8f * R));
    g.setColour (hover ? juce::Colours::white : juce::Colour (0xffd7dbe1));
    g.strokePath (pointer, roundStroke (juce::jmax (0.11f * r, 2.5f)));
}

juce::Label* NorvaskLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The slider takes ownership of the returned label. Colours set on it below replace those the
    // base class took from the slider's text box IDs, and the TextEditor ones reach the editor
    // that opens when the value is edited.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (juce::Font (12.0f, juce::Font::plain));
    label->setJustificationType (juce::Justification::centred);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::textColourId, norvask::amber);
    label->setColour (juce::Label::backgroundWhenEditingColourId, norvask::display);
    label->setColour (juce::Label::outlineWhenEditingColourId, norvask::amberDim);
    label->setColour (juce::Label::textWhenEditingColourId, norvask::text);
    label->setColour (juce::TextEditor::highlightColourId, norvask::amber.withAlpha ((juce::uint8) 0x4c));
    label->setColour (juce::TextEditor::highlightedTextColourId, norvask::text);
    return label;
}
