#pragma once
// Declares the drawing layer of a component's window sRGB whenever the component gets a window.
#include <juce_gui_basics/juce_gui_basics.h>

namespace norvask
{
class SRGBLayer : private juce::ComponentMovementWatcher
{
public:
    explicit SRGBLayer (juce::Component& toWatch);
    ~SRGBLayer() override;

    // Only a Core Animation Metal layer is changed; platforms without one have nothing to declare.
    void declare();

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;

    JUCE_DECLARE_NON_COPYABLE (SRGBLayer)
};
} // namespace norvask
