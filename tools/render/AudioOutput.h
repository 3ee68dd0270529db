#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orvel::render
{
// How the output holds its samples: 16, 24 or 32-bit integers (clipped at full scale), or 32-bit float.
struct SampleFormat
{
    int bits = 32;
    bool isFloat = true;

    juce::String describe() const { return juce::String (bits) + (isFloat ? "-bit float" : "-bit"); }
};

// ".wav", ".aif"/".aiff" or ".flac": the output formats the renderer writes.
bool isOutputExtension (const juce::File& f);

// Whether the output format can hold these samples. Empty when it can, else why not.
juce::String checkOutputFormat (const juce::File& target, SampleFormat format);

// The format an output gets when none is asked for: the input's, within what the file type holds.
SampleFormat defaultOutputFormat (const juce::File& target, int inputBits, bool inputIsFloat);

// Writes the audio into `file` in the type that `target`'s extension names. Every write, and the file's
// sync and close, is checked. Returns an error message naming `target`, empty on success.
juce::String writeAudioFile (const juce::File& file, const juce::File& target, const juce::AudioBuffer<float>& audio,
                             double sampleRate, SampleFormat format);

// Writes a block of bytes into `file`, checked through its close. Empty on success, else the errno text.
juce::String writeBytes (const juce::File& file, const juce::MemoryBlock& data);
} // namespace orvel::render
