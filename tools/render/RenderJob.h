#pragma once
#include <juce_core/juce_core.h>
#include <iosfwd>
#include <utility>
#include <vector>

namespace orvel::render
{
struct RenderOptions
{
    juce::String input;                 // empty: the built-in bass line
    juce::String output = "orvel-render.wav";
    juce::String preset;                // name or index, empty for none
    std::vector<std::pair<juce::String, juce::String>> sets;
    juce::String stateOut;              // where to write the saved-state blob, empty for none
    int blockSize = 512;
    bool help = false;
};

// Returns an error message, or an empty string when the arguments are usable.
juce::String parseArguments (const juce::StringArray& args, RenderOptions& options);

// Renders; prints a report to out and one line per error to err. Returns the process exit code.
int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err);

const char* usage();
} // namespace orvel::render
