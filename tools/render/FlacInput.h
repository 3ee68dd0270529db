#pragma once
#include "AudioInput.h"

namespace orvel::render
{
// Opens a FLAC stream for libFLAC. A frame that fails its CRC, a stream that ends early or holds more
// than its header promises, frames out of sequence, or audio that doesn't match the header's MD5
// signature is an error rather than a quiet hole in the render. The stream is read through `fd` alone,
// from `streamAt` (where "fLaC" starts: after an ID3v2 tag, if there is one); this takes the descriptor,
// and the input it makes closes it, or it is closed here on a failure.
juce::String openFlac (int fd, juce::int64 streamAt, const juce::String& name, std::unique_ptr<AudioInput>& result);
} // namespace orvel::render
