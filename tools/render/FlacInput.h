#pragma once
#include "AudioInput.h"

namespace orvel::render
{
// Decodes a FLAC file with libFLAC. A frame that fails its CRC, a stream that ends early, or audio that
// doesn't match the header's MD5 signature is an error rather than a quiet hole in the render.
juce::String readFlac (const juce::File& file, const juce::String& name, InputAudio& result);
} // namespace orvel::render
