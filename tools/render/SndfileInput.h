#pragma once
#include "AudioInput.h"

namespace orvel::render
{
// Opens a WAV/RF64/BW64 or AIFF/AIFF-C file for libsndfile, after a walk of its chunks has found the
// layout sound. `container` is the file's first four bytes. The input is read through `fd` alone, which
// this takes: the input it makes closes it, or it is closed here on a failure.
juce::String openWithSndfile (int fd, const char* container, const juce::String& name, std::unique_ptr<AudioInput>& result);
} // namespace orvel::render
