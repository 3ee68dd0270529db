#pragma once
// Colours, texts and module bays of the product's editor. They live in one header because the
// editor's layout and painting and its own widgets (overlay, band fader, GR column) all read them.
#include <juce_graphics/juce_graphics.h>

namespace orvel::gui
{
inline const juce::Colour bodyColour { 0xff5fa8d3 };
inline const juce::Colour neckColour { 0xfff0a63c };
inline const juce::Colour filtColour { 0xffd4dae2 };
inline const juce::Colour sunken { 0xff0b0d10 };

// U+2212, never the ASCII hyphen.
inline const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

// BODY (x 16) in three equal bays of 566 / 3; NECK (x 598) as CRUSH with 58 % and GRIT with the rest.
inline const juce::Rectangle<float> bays[5] {
    { 16.0f, 368.0f, 566.0f / 3.0f, 240.0f },
    { 16.0f + 566.0f / 3.0f, 368.0f, 566.0f / 3.0f, 240.0f },
    { 16.0f + 2.0f * (566.0f / 3.0f), 368.0f, 566.0f / 3.0f, 240.0f },
    { 598.0f, 368.0f, 566.0f * 0.58f, 240.0f },
    { 598.0f + 566.0f * 0.58f, 368.0f, 566.0f - 566.0f * 0.58f, 240.0f },
};

inline const char* const bayBypass[5] { "bypassSqueeze", "bypassOmpf", "bypassPum", "bypassCrush", "bypassGrit" };
inline const char* const bayNames[5] { "SQUEEZE", "OMPF", "PUMP", "CRUSH", "GRIT" };
inline const char* const bayDescs[5] { "VCA COMP", "BASS HARMONICS", "SYNC DUCKING", "FET COMP", "SATURATION" };
} // namespace orvel::gui
