/*
 * Lays out and paints an editor's top strip and passes its button clicks to callbacks set by the
 * owner. The layout step measures the texts, picks a compact or a wide arrangement, and stores
 * positions and visibility flags that painting then reads, so it must run again after a title or
 * subtitle change. Title, subtitle, logo and wordmark are painted directly, while everything
 * clickable is a child button that draws itself by kind.
 */
#include "ProTopBar.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/Fonts.h"

namespace norvask::surface
{
namespace
{
const juce::String wordmark { "NORVASK DSP" };

// An empty std::function would throw when called, so callbacks the owner left unset are skipped.
// Args is deduced from both the function and the values, so the value types must match the
// signature exactly.
template <typename... Args>
void call (const std::function<void (Args...)>& f, Args... args)
{
    if (f)
        f (args...);
}
} // namespace

//==============================================================================
ProTopBar::BarButton::BarButton (const juce::String& buttonText, Kind k) : juce::Button (buttonText), kind (k) {}

ProTopBar::BarButton::~BarButton() = default;

// The kind selects the look. Only text and power buttons show their toggle state, and only text
// and help buttons react to being pressed.
void ProTopBar::BarButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto cy = h * 0.5f;
    const auto on = getToggleState();
    const auto label = getButtonText();

    switch (kind)
    {
        case Kind::arrow:
        case Kind::preset:
            if (kind == Kind::arrow)
            {
                g.setColour (highlighted ? norvask::text : norvask::textDim);
                g.setFont (norvask::ui::monoFont (15.0f));
            }
            else
            {
                g.setColour (norvask::text);
                g.setFont (norvask::ui::monoFont (12.0f));
            }
            // The last argument lets a preset name that is too long end in an ellipsis.
            g.drawText (label, juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, true);
            break;

        case Kind::text:
        case Kind::help:
        {
            // Help shares the drawing of A and B but never lights, even if its toggle state is
            // set.
            const auto lit = kind == Kind::text && on;
            g.setColour (lit ? norvask::amber : (highlighted || down) ? norvask::text : norvask::textDim);
            g.setFont (norvask::ui::sansFont (9.0f));
            norvask::ui::drawTracked (g, label, { 0.0f, 0.0f, w, h }, juce::Justification::centred, 1.4f);
            if (lit)
                g.drawLine (w * 0.5f - 6.0f, h - 1.5f, w * 0.5f + 6.0f, h - 1.5f, 1.5f);
            break;
        }

        case Kind::power:
            if (on)
            {
                // The halo spans x 4 to 15 and the dot 6.5 to 12.5, both centred on 9.5. The dot
                // is filled with whichever colour this branch leaves set.
                g.setColour (norvask::amber.withAlpha ((juce::uint8) 0x40));
                g.fillEllipse (4.0f, cy - 5.5f, 11.0f, 11.0f);
                g.setColour (norvask::amber);
            }
            else
            {
                g.setColour (juce::Colour (0xff3b434e));
            }
            g.fillEllipse (6.5f, cy - 3.0f, 6.0f, 6.0f);

            g.setColour (on ? norvask::amber : highlighted ? norvask::text : norvask::textDim);
            g.setFont (norvask::ui::sansFont (9.0f));
            // The label starts at x = 16 to clear the halo; the limit keeps the width from going
            // negative on a very narrow button.
            norvask::ui::drawTracked (g, label, { 16.0f, 0.0f, std::max (w - 16.0f, 0.0f), h },
                                      juce::Justification::centredRight, 1.4f);
            break;
    }
}

//==============================================================================
ProTopBar::ProTopBar (const juce::String& titleText, const juce::String& subtitleText)
    : title (titleText), subtitle (subtitleText)
{
    const std::pair<BarButton*, const char*> buttons[] = {
        { &prevButton, "Previous preset" }, { &presetButton, "Preset" }, { &nextButton, "Next preset" },
        { &aButton, "Setting A" }, { &bButton, "Setting B" }, { &helpButton, "Help" }, { &powerButton, "Power" }
    };
    for (auto [button, accessibleTitle] : buttons)
    {
        addAndMakeVisible (*button);
        // Clicking the bar must not take keyboard focus from another component.
        button->setWantsKeyboardFocus (false);
        // Assistive technology reads this title, since the visible texts are only arrows, single
        // letters or a preset name.
        button->setTitle (accessibleTitle);
    }

    prevButton.onClick = [this] { call (onPrev); };
    nextButton.onClick = [this] { call (onNext); };
    presetButton.onClick = [this] { call (onPresetMenu); };
    helpButton.onClick = [this] { call (onHelp); };
    aButton.onClick = [this] { call (onCompare, 0); };
    bButton.onClick = [this] { call (onCompare, 1); };

    // Power is the one button that flips itself. JUCE updates the toggle state before onClick, so
    // the callback reads the new state. A and B change only when the owner sets them.
    powerButton.setClickingTogglesState (true);
    powerButton.setToggleState (true, juce::dontSendNotification);
    powerButton.onClick = [this] { call (onPower, powerButton.getToggleState()); };
}

ProTopBar::~ProTopBar() = default;

// Children span y 14 to 42, which is centred in a bar 56 px high. Buttons are placed from the
// right edge inwards, and the preset area then takes its place from what remains.
void ProTopBar::resized()
{
    using norvask::ui::sansFont;
    using norvask::ui::trackedWidth;

    const auto W = getWidth();
    const auto tw = trackedWidth (sansFont (18.0f), title, 5.4f);
    const auto sw = trackedWidth (sansFont (9.0f), subtitle, 1.6f);
    // Right end of title and subtitle in the wide layout, at least 408 so that short texts do not
    // pull the preset area left: tw = 150 and sw = 100 make 326, which becomes 408.
    const auto left = std::max (juce::roundToInt (56.0f + tw + 20.0f + sw), 408);

    // The wide layout needs a 32 px gap, a 200 px preset area and 48 px more before the A button
    // at W - 140. With left = 408 it starts at W = 828.
    if (left + 280 > W - 140)
    {
        logoX = 12.0f;
        titleX = 46.0f;
        showSubtitle = false;
        showWordmark = false;

        powerButton.setBounds (W - 54, 14, 44, 28);
        helpButton.setBounds (W - 72, 14, 18, 28);
        bButton.setBounds (W - 90, 14, 18, 28);
        aButton.setBounds (W - 108, 14, 18, 28);

        const auto r = juce::roundToInt (tw + 46.0f);
        // Begins 8 px after the title and ends 6 px before A: W = 600 and tw = 150 give r = 196, A
        // at 492 and an area from 204 to 486. The minimum of 48 leaves 16 px for the name between
        // the two arrows.
        presetArea = { r + 8, 14, std::max (aButton.getX() - r - 14, 48), 28 };
        const auto& pa = presetArea;
        prevButton.setBounds (pa.getX(), 14, 16, 28);
        presetButton.setBounds (pa.getX() + 16, 14, pa.getWidth() - 32, 28);
        nextButton.setBounds (pa.getRight() - 16, 14, 16, 28);
        return;
    }

    logoX = 16.0f;
    titleX = 56.0f;
    showSubtitle = true;

    powerButton.setBounds (W - 68, 14, 52, 28);
    helpButton.setBounds (W - 92, 14, 24, 28);
    bButton.setBounds (W - 116, 14, 24, 28);
    aButton.setBounds (W - 140, 14, 24, 28);

    const auto wm = trackedWidth (sansFont (11.8f), wordmark, 3.2f);
    const auto room = (float) (aButton.getX() - left);
    int areaWidth = 200;
    // 272 is the 32 px gap plus a 240 px area, and the wordmark wants 16 px free on each side.
    // With left = 408 and W = 1000, room is 452, so a wordmark up to 148 wide gets the larger
    // area.
    if (room - 272.0f >= wm + 32.0f)
    {
        areaWidth = 240;
        showWordmark = true;
    }
    else
    {
        // Retries with the 200 px area, where the same room of 452 admits a wordmark up to 188
        // wide. Assigning the result either way also clears a flag left from an earlier size.
        showWordmark = room - 232.0f >= wm + 32.0f;
    }

    presetArea = { left + 32, 14, areaWidth, 28 };
    const auto& pa = presetArea;
    prevButton.setBounds (pa.getX(), 14, 28, 28);
    presetButton.setBounds (pa.getX() + 28, 14, pa.getWidth() - 56, 28);
    nextButton.setBounds (pa.getRight() - 28, 14, 28, 28);
}

// Runs before the child buttons paint, so the preset well drawn at the end lies beneath the arrows
// and the preset name.
void ProTopBar::paint (juce::Graphics& g)
{
    using norvask::ui::sansFont;
    using norvask::ui::drawTracked;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (norvask::surface::barTop, 0.0f, 0.0f, norvask::surface::barBot, 0.0f, h, false));
    g.fillAll();

    if (w > 0.0f)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0f));
        g.fillRect (0.0f, 1.0f, w, 1.0f);
        g.setColour (norvask::surface::insetEdge);
        g.fillRect (0.0f, h - 1.0f, w, 1.0f);
    }

    // Logo: two chevrons pointing at a diamond between them.
    {
        const auto x0 = logoX;
        juce::Path chevrons;
        chevrons.startNewSubPath (x0 + 2.8f, 17.36f);
        chevrons.lineTo (x0 + 11.2f, 28.0f);
        chevrons.lineTo (x0 + 2.8f, 38.64f);
        chevrons.startNewSubPath (x0 + 25.2f, 17.36f);
        chevrons.lineTo (x0 + 16.8f, 28.0f);
        chevrons.lineTo (x0 + 25.2f, 38.64f);
        g.setColour (norvask::amber);
        g.strokePath (chevrons, juce::PathStrokeType (2.52f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::Path diamond;
        diamond.addRectangle (-2.52f, -2.52f, 5.04f, 5.04f);
        // The square is centred on the origin so the rotation turns it in place; translating first
        // would swing it away from the chevrons.
        diamond.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi * 0.25f)
                                    .translated (x0 + 14.0f, 28.0f));
        g.fillPath (diamond);
    }

    const auto titleFont = sansFont (18.0f);
    const auto tw = norvask::ui::trackedWidth (titleFont, title, 5.4f);
    g.setColour (norvask::text);
    g.setFont (titleFont);
    drawTracked (g, title, { titleX, 14.0f, tw + 6.0f, 28.0f }, juce::Justification::centredLeft, 5.4f);

    const auto pa = presetArea.toFloat();
    if (showSubtitle)
    {
        // Repeats the 20 px gap, font and tracking measured in resized(); change them together or
        // the subtitle may run into the preset area.
        const auto sx = titleX + tw + 20.0f;
        g.setColour (norvask::textDim);
        g.setFont (sansFont (9.0f));
        drawTracked (g, subtitle, { sx, 14.0f, pa.getX() - sx, 28.0f }, juce::Justification::centredLeft, 1.6f);
    }

    if (showWordmark)
    {
        // Centres the wordmark between the preset area and the A button, the span whose width
        // resized() checked.
        const auto a = (float) aButton.getX();
        g.setColour (norvask::amber);
        g.setFont (sansFont (11.8f));
        drawTracked (g, wordmark, { pa.getRight(), 14.0f, a - pa.getRight(), 28.0f }, juce::Justification::centred, 3.2f);
    }

    g.setColour (juce::Colour (0xff0f1216));
    g.fillRoundedRectangle (pa, 5.0f);
    g.setColour (norvask::surface::insetEdge);
    g.drawRoundedRectangle (pa.getX() + 0.5f, pa.getY() + 0.5f, std::max (pa.getWidth() - 1.0f, 0.0f),
                            std::max (pa.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb2));
    g.drawLine (pa.getX() + 4.0f, pa.getY() + 1.6f, pa.getRight() - 4.0f, pa.getY() + 1.6f, 1.6f);
}
} // namespace norvask::surface
