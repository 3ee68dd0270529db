#pragma once
#include <juce_core/juce_core.h>

namespace orvel::render
{
// True when both names lead to one file on disk (another spelling, a symbolic or a hard link).
bool isSameFile (const juce::File& a, const juce::File& b);

// ".wav", ".aif"/".aiff" or ".flac": the output formats the renderer writes.
bool isOutputExtension (const juce::File& f);
} // namespace orvel::render
