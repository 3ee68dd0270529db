#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include "FileKind.h"
#include <optional>

// Presets and parameter values as the command line names them. Everything here reads the processor's own
// parameter set and preset table, so the help and the errors list what the plug-in really has.
namespace orvel::render
{
// The whole text as a number ("1.2.3" and "80-5" are not numbers), or nothing.
std::optional<double> parseNumber (const juce::String& text);
// The whole text as a whole number without sign, or nothing.
std::optional<int> parseWhole (const juce::String& text);

// Finds a factory preset by index or name (any letter case). Returns an error naming the presets.
juce::String findPreset (juce::AudioProcessor& processor, const juce::String& which, int& index);

// Sets a parameter from a command-line text: a number in range (optionally with the parameter's unit),
// or one of its texts (On/Off, a choice's items, Off for the low cut), or a choice's whole index.
// Returns an error naming what the parameter takes; on success `shown` is the parameter's own text.
juce::String applySetting (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text,
                           juce::String& shown);

// Help sections: one line per preset, and one line per parameter with what it takes and its default.
juce::String describePresets (juce::AudioProcessor& processor);
juce::String describeParameters (juce::AudioProcessor& processor);
} // namespace orvel::render
