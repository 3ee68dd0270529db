#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

namespace orvel::render
{
// A short synthesized bass line, so the renderer works without any sample file.
juce::AudioBuffer<float> makeBassLine (double sampleRate, int numChannels);
}
