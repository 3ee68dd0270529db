#pragma once
// The three embedded faces and letter-spaced text. Heights are point heights (em size).
#include <juce_gui_basics/juce_gui_basics.h>

namespace norvask::ui
{
juce::Font sansFont (float height, bool reserved = false);       // IBM Plex Sans SemiBold
juce::Font monoFont (float height, bool reserved = false);       // IBM Plex Mono Regular
juce::Font monoLightFont (float height);                         // IBM Plex Mono Light

// Width that drawTracked gives text: per-character widths plus tracking between characters.
float trackedWidth (const juce::Font& font, const juce::String& text, float tracking);

// Draws text one character at a time with g's current font and colour; never clips or shrinks.
void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, float tracking);
} // namespace norvask::ui
