#pragma once
// Material look of panels: a shared grain tile and raised plates.
#include <juce_gui_basics/juce_gui_basics.h>

namespace norvask::surface
{
// 128 x 128 ARGB tile of light and dark specks from a fixed seed; made once per process.
juce::Image grainImage();

// Fills path with the tile repeated from the graphics origin; opacity limited to 0..1.
// The image fill stays set in g afterwards.
void fillGrain (juce::Graphics& g, const juce::Path& path, float opacity);

// Shadowed, gradient-filled, grained rounded plate filling r, with a title (and subtitle) in its top 40 px.
void drawPlate (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& title, const juce::String& subtitle);
} // namespace norvask::surface
