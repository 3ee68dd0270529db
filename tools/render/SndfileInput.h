#pragma once
#include "AudioInput.h"

namespace orvel::render
{
// Decodes a WAV/RF64 or AIFF/AIFF-C file with libsndfile, after a walk of its chunks has found the
// layout sound. `container` is the file's first four bytes.
juce::String readWithSndfile (const juce::File& file, const char* container, const juce::String& name, InputAudio& result);
} // namespace orvel::render
