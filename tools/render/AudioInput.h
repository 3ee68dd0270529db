#pragma once
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <sys/stat.h>
#include <memory>

namespace orvel::render
{
// An input file opened for reading in blocks. Nothing is sized from the header's length: a header can
// lie, and a long file must not need its whole length in memory.
class AudioInput
{
public:
    virtual ~AudioInput() = default;

    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::int64 promisedFrames = -1; // the header's length; -1 when it gives none (a stream written to a pipe)
    // The file that was opened, checked and is read, whatever its name leads to now; 0 for audio in memory.
    dev_t device = 0;
    ino_t inode = 0;

    // Reads up to `frames` frames into the start of `dest` (sized for at least that). Returns `frames`
    // until the audio ends; a shorter count means the end, and then failure() says whether the file
    // read whole and passed its checks.
    virtual int read (juce::AudioBuffer<float>& dest, int frames) = 0;

    // Empty while the input is sound so far, and after the last frame when the whole file checked out.
    const juce::String& failure() const { return problem; }

protected:
    juce::String problem;
};

// Opens a WAV/RF64/BW64, AIFF/AIFF-C or FLAC file, told apart by its first bytes. Returns an error
// message (empty on success) that names the file as `shownName`; what the header alone shows (a
// malformed layout, an unsupported encoding, a cut file) is refused here, before any audio is read.
// The name is opened once (openInputFile) and every reader reads that one descriptor.
juce::String openAudioFile (const juce::File& file, const juce::String& shownName, std::unique_ptr<AudioInput>& result);

// Opens the input by its name, once and without blocking (a FIFO put in the file's place can't hold
// the open), and checks what was opened: a regular file that isn't empty. On success `fd` is the
// caller's (O_NONBLOCK cleared, close-on-exec) and `st` its fstat; `name` is quoted for the messages.
juce::String openInputFile (const juce::File& file, const juce::String& name, int& fd, struct stat& st);

// Audio already in memory (the built-in line), read as a file would be.
std::unique_ptr<AudioInput> inputFromBuffer (juce::AudioBuffer<float> samples, double sampleRate);

// A whole input, read into memory: for tests and other short files.
struct InputAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result);

// The decoders hold integer codes left-justified in 32 bits; this turns `frames` of them, in the float
// buffer's own storage, into samples: code / 2^31, the writer's scale, so full scale is -1 and the
// largest code just below +1.
void integerCodesToSamples (juce::AudioBuffer<float>& samples, int frames);
} // namespace orvel::render
