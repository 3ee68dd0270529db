#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace orvel::render
{
// An input file read whole, with what the output's format follows.
struct InputAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

// Reads a WAV, AIFF or FLAC file. Returns an error message (empty on success); the message names the
// file as `shownName`.
juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result);

// True when both names lead to one file on disk (another spelling, a symbolic or a hard link).
bool isSameFile (const juce::File& a, const juce::File& b);

// ".wav", ".aif"/".aiff" or ".flac": the output formats the renderer writes.
bool isOutputExtension (const juce::File& f);
} // namespace orvel::render
