#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

namespace orvel::render
{
// The line's tempo; PUMP follows it when the line is rendered.
inline constexpr double bassLineBpm = 110.0;

// A short synthesized bass line, so the renderer works without any sample file.
juce::AudioBuffer<float> makeBassLine (double sampleRate, int numChannels);
}
