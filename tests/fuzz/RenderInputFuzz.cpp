// libFuzzer target: the renderer's input path over arbitrary file contents. The bytes become a file (the
// readers take a name), which is opened, read in blocks to the end and asked for its verdict, as a render
// does. A crash, a sanitizer report, a hang (libFuzzer's -timeout) or a broken promise below is a fault.
#include "AudioInput.h"
#include "InputLimits.h"

#include <sys/mman.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orvel::render;

namespace
{
constexpr int kBlock = 512; // the renderer's default block

// A few bytes of FLAC can decode to a million frames; past this many the file is read far enough.
constexpr juce::int64 kMaxFrames = 1 << 22;

[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "render input fuzz: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

// One anonymous in-memory file for the whole run, rewritten per input and opened by its /proc name.
struct MemFile
{
    int fd = -1;
    juce::File file;

    MemFile()
    {
        fd = memfd_create ("orvel-fuzz-input", MFD_CLOEXEC);
        if (fd < 0)
            fail ("memfd_create failed");
        file = juce::File ("/proc/self/fd/" + juce::String (fd));
    }

    void hold (const std::uint8_t* data, size_t size)
    {
        if (ftruncate (fd, 0) != 0 || (size > 0 && pwrite (fd, data, size, 0) != (ssize_t) size))
            fail ("cannot write the input file");
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static MemFile mem;
    mem.hold (data, size);

    std::unique_ptr<AudioInput> in;
    const auto error = openAudioFile (mem.file, "in.wav", in);
    if (error.isNotEmpty())
    {
        if (in != nullptr)
            fail ("a refused file still gave an input:", error);
        return 0;
    }
    if (in == nullptr)
        fail ("an accepted file gave no input");

    // What the renderer builds its processor and output from must already be sane.
    if (in->channels < 1 || in->channels > 2)
        fail ("channel count out of range:", juce::String (in->channels));
    if (! (in->sampleRate >= kMinInputRate && in->sampleRate <= kMaxInputRate))
        fail ("sample rate out of range:", juce::String (in->sampleRate));

    juce::AudioBuffer<float> block (in->channels, kBlock);
    juce::int64 frames = 0;
    for (int got = kBlock; got == kBlock && frames < kMaxFrames;)
    {
        block.clear();
        got = in->read (block, kBlock);
        if (got < 0 || got > kBlock)
            fail ("read returned", juce::String (got));
        frames += got;
        // A sample that reads as infinite or NaN from an integer file is a decoding fault.
        if (! in->floatingPoint)
            for (int ch = 0; ch < in->channels; ++ch)
                for (int i = 0; i < got; ++i)
                    if (! std::isfinite (block.getSample (ch, i)) || std::abs (block.getSample (ch, i)) > 1.0f)
                        fail ("integer input read outside full scale");
    }
    if (frames < kMaxFrames)
    {
        const auto verdict = in->failure();
        // A file that checked out delivered exactly what its header promised: a file holding less is
        // truncated, one holding more is damaged, and either is refused.
        if (verdict.isEmpty() && in->promisedFrames >= 0 && frames != in->promisedFrames)
            fail ("read", juce::String (frames) + " frames of a promised " + juce::String (in->promisedFrames) + " without a failure");
        // A refused file hands on nothing past what it promised either.
        if (in->promisedFrames >= 0 && frames > in->promisedFrames)
            fail ("read", juce::String (frames) + " frames of a promised " + juce::String (in->promisedFrames));
    }
    return 0;
}
