#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orvel::render
{
// Whether the output format can hold samples of `bits` (32 means float). Empty when it can, else why not.
juce::String checkOutputBits (const juce::File& target, int bits);

// The bit depth an output gets when none is asked for: the input's, within what the format holds.
int defaultOutputBits (const juce::File& target, int inputBits, bool inputIsFloat);

// Writes the audio through a temporary file, so a failed write leaves no partial output behind.
// 16 and 24 bits are integer samples (clipped at full scale), 32 is float.
juce::String writeAudioFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

// True when both names lead to one file on disk (another spelling, a symbolic or a hard link).
bool isSameFile (const juce::File& a, const juce::File& b);

// ".wav", ".aif"/".aiff" or ".flac": the output formats the renderer writes.
bool isOutputExtension (const juce::File& f);
} // namespace orvel::render
