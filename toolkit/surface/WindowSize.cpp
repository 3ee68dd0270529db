/*
 * Derives a window width from the display chosen for the mouse position and computes the height
 * from it, so the base aspect ratio holds. initialise loads the saved default, sets the resize
 * limits and applies the first size; expectedWidth relies on that loaded default later. A width of
 * 0 means "follow the default": widthToRemember returns it and initialise accepts it.
 */
#include "WindowSize.h"
#include "Prefs.h"
#include <cmath>
#include <limits>

namespace norvask
{
std::optional<int> WindowSize::chooseDisplay (const juce::Array<juce::Displays::Display>& displays,
                                              juce::Point<int> mouse)
{
    // Containment is tested before distance because a mouse inside a small display can be closer
    // to the centre of a large neighbour.
    for (int i = 0; i < displays.size(); ++i)
        if (displays.getReference (i).totalArea.contains (mouse))
            return i;

    std::optional<int> nearest;
    auto best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < displays.size(); ++i)
    {
        const auto c = displays.getReference (i).totalArea.toDouble().getCentre();
        const auto d = c.getDistanceFrom (mouse.toDouble());
        if (d <= best) // a later display wins a tie
        {
            best = d;
            nearest = i;
        }
    }
    if (nearest)
        return nearest;

    for (int i = 0; i < displays.size(); ++i)
        if (displays.getReference (i).isMain)
            return i;

    return std::nullopt;
}

WindowSize::Size WindowSize::usableScreen() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    const auto mouse = juce::Desktop::getMousePosition();

    if (const auto index = chooseDisplay (displays, mouse))
    {
        const auto area = displays.getReference (*index).userArea;
        return { area.getWidth(), area.getHeight() };
    }
    return { maxWidth, heightFor (maxWidth) };
}

int WindowSize::heightFor (int width) const
{
    return juce::roundToInt ((double) baseHeight * (double) width / (double) baseWidth);
}

int WindowSize::defaultWidthFor (Size usable) const
{
    // Takes 60% of the user area and lets the tighter axis decide, with the scale held between 0.7
    // and 1. For 2560 x 1440, width gives 1.30 and height (864 - 118) / 871 = 0.856, so the result
    // is 1011.
    const auto s = std::min (0.6 * usable.width / baseWidth, (0.6 * usable.height - 118.0) / baseHeight);
    const auto scale = s < 0.7 ? 0.7 : std::min (s, 1.0);
    return std::max (juce::roundToInt (scale * baseWidth), minWidth);
}

int WindowSize::fitWidthFor (int wanted, Size usable) const
{
    // Largest width whose height plus 118 still fits. For 1920 x 1040 this is 1180 * 922 / 871,
    // cut to 1249, so a wanted 1500 becomes 1249. minWidth wins even on a smaller screen.
    const auto fit = (int) std::min ((double) usable.width,
                                     (double) baseWidth * (usable.height - 118) / baseHeight);
    const auto limit = fit < minWidth ? minWidth : std::min (maxWidth, fit);
    return wanted < minWidth ? minWidth : std::min (wanted, limit);
}

int WindowSize::defaultWidth() const { return defaultWidthFor (usableScreen()); }

int WindowSize::fitWidth (int wanted) const { return fitWidthFor (wanted, usableScreen()); }

void WindowSize::initialise (int rememberedWidth)
{
    savedDefaultWidth = surface::Prefs::getInt (appName, "windowWidth", 0);

    component.setResizable (true, true);
    if (auto* constrainer = component.getConstrainer())
        constrainer->setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    component.setResizeLimits (minWidth, heightFor (minWidth), maxWidth, heightFor (maxWidth));

    // A positive remembered width beats the saved default.
    const auto wanted = rememberedWidth > 0 ? rememberedWidth
                      : savedDefaultWidth > 0 ? savedDefaultWidth : 0;
    setWidth (wanted > 0 ? fitWidth (wanted) : defaultWidth());
    sizeApplied = true;
}

void WindowSize::setWidth (int width)
{
    component.setBounds (component.getX(), component.getY(), width, heightFor (width));
}

int WindowSize::expectedWidth() const
{
    return savedDefaultWidth > 0 ? fitWidth (savedDefaultWidth) : defaultWidth();
}

int WindowSize::widthToRemember() const
{
    const auto w = component.getWidth();
    // Storing 0 lets an untouched window follow later changes of default or screen.
    return w == expectedWidth() ? 0 : w;
}
} // namespace norvask
