#pragma once
// Renders kept as 24-bit FLAC, each scaled so its peak sits in the top bit: every sample keeps 23 bits
// below its render's own peak (better than -138 dB), at a sixteenth of the size of float files. The
// scale of each render, a power of two, is listed in scales.txt beside them.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <string>

namespace orvel::sound
{
struct StoredRender
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};

using Scales = std::map<std::string, int>; // render name -> exponent of its full scale

Scales readScales (const juce::File& folder);
void writeScales (const juce::File& folder, const Scales& scales);

// Empty when the render or its scale is missing.
std::optional<StoredRender> readRender (const juce::File& folder, const std::string& name, const Scales& scales);
// Returns the exponent of the full scale it chose.
int writeRender (const juce::File& folder, const std::string& name, const juce::AudioBuffer<float>& samples, double rate);
} // namespace orvel::sound
