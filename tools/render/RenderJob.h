#pragma once
#include <juce_core/juce_core.h>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

namespace orvel::render
{
// Exit status: 0 done, 1 a bad file or value, 2 a command line that can't be read.
enum ExitCode
{
    exitOk = 0,
    exitBadInput = 1,
    exitUsage = 2
};

struct RenderOptions
{
    juce::String input;                 // empty: the built-in bass line
    juce::String output = "orvel-render.wav";
    juce::String preset;                // name or index, empty for none
    std::vector<std::pair<juce::String, juce::String>> sets;
    juce::String stateOut;              // where to write the saved-state blob, empty for none
    int blockSize = 512;
    std::optional<double> bpm;          // empty: the built-in line's tempo, or 120 for a file
    int bits = 0;                       // 16, 24 or 32 (float); 0 follows the input
    bool help = false;
};

struct Failure
{
    ExitCode code;
    juce::String message;
};

// Reads the command line into options; the failure says whether the command line or a value was wrong.
std::optional<Failure> parseArguments (const juce::StringArray& args, RenderOptions& options);

// Renders; prints a report to out, and warnings and errors to err. Returns the exit status.
int runRender (const RenderOptions& options, std::ostream& out, std::ostream& err);

// The whole command: arguments in, exit status out.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err);

// The --help text, listing the presets and parameters of the processor.
juce::String usage();
} // namespace orvel::render
