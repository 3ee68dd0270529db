#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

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

// What the output format can hold: WAV and AIFF count their bytes in 32 bits, so they stop short of
// 4 GB (RF64 would lift that); FLAC has no practical limit. Empty when `frames` fit, else why not.
juce::String checkOutputLength (const juce::File& target, SampleFormat format, int channels, juce::int64 frames);

// Writes audio into `file` block by block, in the type that `target`'s extension names. Every write, and
// the file's sync and close, is checked; the header is completed by finish().
class AudioWriter
{
public:
    // Starts the file open at `fd` (which stays the caller's); on failure returns null with an error message
    // naming `target`.
    static std::unique_ptr<AudioWriter> create (int fd, const juce::File& target, double sampleRate,
                                                int channels, SampleFormat format, juce::String& error);
    ~AudioWriter();

    // Appends `count` frames of `block` from `start`. False once the file cannot take more; finish() says why.
    bool write (const juce::AudioBuffer<float>& block, int start, int count);

    // Writes what is buffered, completes the header and closes the file. Empty on success, else an error
    // message naming the target.
    juce::String finish();

private:
    AudioWriter (const juce::File& target, int channels, SampleFormat format);
    bool flush();

    int failure = 0; // errno of the first failed write; the streams below hold a reference to it
    juce::File target;
    SampleFormat format;
    juce::AudioBuffer<float> staging;
    int staged = 0;
    juce::int64 written = 0;
    bool encoded = true;
    juce::String tooLong;
    std::vector<char> bytes;
    std::unique_ptr<juce::OutputStream> wav; // set for a WAV, which we encode ourselves
    juce::int64 riffSizeAt = 0, factFramesAt = -1, dataSizeAt = 0;
    std::unique_ptr<juce::AudioFormatWriter> writer; // set for AIFF and FLAC
    std::vector<std::vector<int>> codes;              // one block for it, per channel
    std::vector<const int*> codePointers;
};

// Writes a block of bytes into the file open at `fd`, checked through its sync. Empty on success, else the
// errno text.
juce::String writeBytes (int fd, const juce::MemoryBlock& data);
} // namespace orvel::render
