#pragma once
// Sizing policy of a scalable editor window drawn on a fixed design canvas.
#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace norvask
{
struct WindowSize
{
    juce::AudioProcessorEditor& component;
    juce::String appName;
    int baseWidth = 1180;
    int baseHeight = 871;
    int minWidth = 590;
    int maxWidth = 2360;
    int savedDefaultWidth = 0;
    bool sizeApplied = false;

    struct Size
    {
        int width = 0, height = 0;
        bool operator== (const Size& o) const noexcept { return width == o.width && height == o.height; }
    };

    // User area of the display under the mouse (else the nearest, else the main one).
    Size usableScreen() const;
    int heightFor (int width) const;
    int defaultWidth() const;
    int fitWidth (int wanted) const;
    void initialise (int rememberedWidth);
    void setWidth (int width);
    int expectedWidth() const;
    int widthToRemember() const;

    // The same rules for a given user area, so they can be reasoned about without a real screen.
    int defaultWidthFor (Size usable) const;
    int fitWidthFor (int wanted, Size usable) const;

    // Index of the display chosen for a mouse position; none when no display qualifies.
    static std::optional<int> chooseDisplay (const juce::Array<juce::Displays::Display>& displays,
                                             juce::Point<int> mouse);
};
} // namespace norvask
