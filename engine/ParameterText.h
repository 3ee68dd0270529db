#pragma once
#include <juce_core/juce_core.h>

// Display texts and text parsers of the parameters.
namespace orvel::paramtext
{
juce::String decimal (float v);
juce::String decibels (float v);
juce::String signedDecibels (float v);
juce::String hertz (float v);
juce::String percent (float v);
juce::String decimalPercent (float v);
juce::String lowCut (float v);
float parseLowCut (const juce::String& text);
// A typed value: the number the text starts with ("150 Hz" is 150), 0 when it starts with none, as JUCE
// reads it but with an exponent that saturates instead of overflowing.
float number (const juce::String& text);

// Drops the sign of a text that reads as a signed zero ("-0.0" -> "0.0").
juce::String dropSignOfZero (const juce::String& text);

inline constexpr float lowCutOffBelow = 19.5f;
} // namespace orvel::paramtext
