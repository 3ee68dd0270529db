#pragma once
// The renders kept in renders/: what is played, through which settings, and how.
#include "RenderDriver.h"

#include <string>
#include <vector>

namespace orvel::sound
{
struct Case
{
    std::string name;
    int preset; // -1: the default settings
    Settings settings;
    int blockSize = 512;
    int channels = 2;
    double rate = 48000.0;
    double seconds = 1.0; // of the built-in bass line, before the tail
    float inputGain = 1.0f;
    Changes changes {};
    Host host {};
    float rightGain = 1.0f; // below 1 the line leans left, so summing the channels changes both
};

std::vector<Case> soundCases();
juce::AudioBuffer<float> renderCase (const Case& c);
} // namespace orvel::sound
