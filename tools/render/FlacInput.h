#pragma once
#include "AudioInput.h"

namespace orvel::render
{
// Opens a FLAC file for libFLAC. A frame that fails its CRC, a stream that ends early, or audio that
// doesn't match the header's MD5 signature is an error rather than a quiet hole in the render.
juce::String openFlac (const juce::File& file, const juce::String& name, std::unique_ptr<AudioInput>& result);
} // namespace orvel::render
