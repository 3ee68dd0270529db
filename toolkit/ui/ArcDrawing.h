/*
 * Supplies the point, disc and arc helpers that rotary controls draw with, on one shared angle
 * convention.
 */
#pragma once
// Geometry shared by the rotary controls: angles run clockwise from twelve o'clock.
#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>

namespace norvask::ui::arc
{
inline constexpr float pi = juce::MathConstants<float>::pi;
// The scale runs from -135 to +135 degrees, a sweep of 270 that leaves a gap at the bottom.
inline constexpr float scaleStart = -0.75f * pi;
inline constexpr float scaleEnd = 0.75f * pi;

inline juce::Point<float> polar (juce::Point<float> c, float radius, float angle)
{
    // Sine drives x and cosine is subtracted because y grows downwards: angle 0 is straight up, pi
    // / 2 points right.
    return { c.x + radius * std::sin (angle), c.y - radius * std::cos (angle) };
}

inline juce::Rectangle<float> disc (juce::Point<float> c, float radius)
{
    return juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c);
}

inline void strokeArc (juce::Graphics& g, juce::Point<float> c, float radius, float from, float to,
                       const juce::PathStrokeType& stroke)
{
    juce::Path path;
    path.addCentredArc (c.x, c.y, radius, radius, 0.0f, from, to, true);
    g.strokePath (path, stroke);
}

inline juce::PathStrokeType rounded (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}
} // namespace norvask::ui::arc
