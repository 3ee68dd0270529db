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
    juce::int64 nonFiniteSamples = 0; // NaN or infinite samples, left in `samples` as read
};

// Reads a WAV/RF64, AIFF/AIFF-C or FLAC file, told apart by its first bytes. Returns an error message
// (empty on success) that names the file as `shownName`; a damaged, cut or malformed file is an error.
juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result);

// The decoders leave integer codes left-justified in 32 bits, in the float buffer's own storage; this
// turns them into samples with the scale JUCE's readers use, so every integer input reads as before to the bit.
void integerCodesToSamples (juce::AudioBuffer<float>& samples);
} // namespace orvel::render
