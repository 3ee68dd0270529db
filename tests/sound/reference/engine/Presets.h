#pragma once
#include <juce_core/juce_core.h>
#include <map>
#include <vector>

// Factory presets. A preset lists only what differs from the defaults; everything else is reset on load.
namespace orvel::presets
{
struct Preset
{
    const char* name;
    std::map<juce::String, float> values; // parameter ID -> plain value (choices by item index)
};

// The nine factory presets, built once on first use.
const std::vector<Preset>& all();
} // namespace orvel::presets
