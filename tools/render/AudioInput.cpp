#include "AudioInput.h"
#include "FileKind.h"
#include "FlacInput.h"
#include "InputRead.h"
#include "OpenPath.h"
#include "SndfileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <algorithm>
#include <cstring>

namespace orvel::render
{
namespace
{
    constexpr size_t kDecoderHeadroom = 4 << 20;

    enum class Kind
    {
        unknown,
        wavOrAiff,
        flac
    };

    // The format comes from the first bytes, not the name: a renamed file still reads as what it is.
    // `flacAt` is where a FLAC stream's "fLaC" starts: 0, or after an ID3v2 tag. A read that fails leaves
    // its errno in `error`.
    Kind sniff (const juce::uint8* b, juce::int64 n, int fd, off_t& flacAt, int& error)
    {
        auto is = [b, n] (int at, const char* four) { return n >= at + 4 && std::memcmp (b + at, four, 4) == 0; };
        if ((is (0, "RIFF") || is (0, "RIFX") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
            return Kind::wavOrAiff;
        if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
            return Kind::wavOrAiff;
        if (is (0, "fLaC"))
            return Kind::flac;
        if (n >= 10 && std::memcmp (b, "ID3", 3) == 0)
        {
            // An ID3v2 tag ahead of a FLAC stream: its size is four 7-bit bytes, plus a 10-byte footer
            // ("3DI") when flagged. libFLAC skips the tag but not the footer, so the stream is handed to
            // it from its own start.
            const off_t size = (off_t) (b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f);
            const off_t at = 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
            char magic[4] {};
            if (readAt (fd, magic, 4, at, error) == 4 && std::memcmp (magic, "fLaC", 4) == 0)
            {
                flacAt = at;
                return Kind::flac;
            }
        }
        return Kind::unknown;
    }

    class BufferInput final : public AudioInput
    {
    public:
        BufferInput (juce::AudioBuffer<float> s, double rate) : samples (std::move (s))
        {
            channels = samples.getNumChannels();
            sampleRate = rate;
            bitsPerSample = 32;
            floatingPoint = true;
            promisedFrames = samples.getNumSamples();
        }

        int read (juce::AudioBuffer<float>& dest, int frames) override
        {
            const int n = std::min (frames, samples.getNumSamples() - position);
            for (int ch = 0; ch < channels; ++ch)
                dest.copyFrom (ch, 0, samples, ch, position, n);
            position += n;
            return n;
        }

    private:
        juce::AudioBuffer<float> samples;
        int position = 0;
    };
} // namespace

std::unique_ptr<AudioInput> inputFromBuffer (juce::AudioBuffer<float> samples, double sampleRate)
{
    return std::make_unique<BufferInput> (std::move (samples), sampleRate);
}

void integerCodesToSamples (juce::AudioBuffer<float>& samples, int frames)
{
    // A power of two, the same scale the writer uses: codes of up to 24 bits read exactly and write back
    // as themselves.
    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
    {
        auto* x = samples.getWritePointer (ch);
        juce::FloatVectorOperations::convertFixedToFloat (x, reinterpret_cast<const int*> (x), 1.0f / 2147483648.0f, frames);
    }
}

juce::String openInputFile (const juce::File& file, const juce::String& name, int& fd, struct stat& st)
{
    fd = -1;
    const auto path = file.getFullPathName();
    auto cannot = [&name] (int error)
    {
        return error == ENOENT || error == ENOTDIR ? "input " + name + " does not exist"
                                                   : "cannot read input " + name + ": " + juce::String (std::strerror (error));
    };
    auto refuseKind = [&name] (const struct stat& s) -> juce::String
    {
        if (S_ISDIR (s.st_mode))
            return "input " + name + " is a folder";
        // A pipe or a device has no header to check against its length, and can't be read twice; a
        // redirect from a file (`< in.wav`) is a plain file and reads.
        if (! S_ISREG (s.st_mode))
            return "input " + name + " is not a regular file (" + fileKind (s.st_mode) + ")";
        return {};
    };
    // A look first, so a device is refused without being opened (opening one can act, as a tape rewinds);
    // the check that counts is on what the open below gives.
    // Both through openPath, so an input deeper than PATH_MAX opens as any other.
    if (statPath (path.toStdString(), st) != 0)
        return cannot (errno);
    if (auto refused = refuseKind (st); refused.isNotEmpty())
        return refused;

    const int opened = openPath (AT_FDCWD, path.toStdString(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (opened < 0)
        return cannot (errno);
    auto refuse = [opened] (const juce::String& message)
    {
        close (opened);
        return message;
    };
    if (fstat (opened, &st) != 0)
        return refuse (cannot (errno));
    if (auto refused = refuseKind (st); refused.isNotEmpty())
        return refuse (refused);
    if (st.st_size == 0)
        return refuse ("input " + name + " is empty");
    const int flags = fcntl (opened, F_GETFL);
    if (flags < 0 || fcntl (opened, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse (cannot (errno));
    fd = opened;
    return {};
}

juce::String openAudioFile (const juce::File& file, const juce::String& shownName, std::unique_ptr<AudioInput>& result)
{
    const auto name = "'" + shownName + "'";
    // libsndfile does not check every allocation it makes while opening a file, and crashes when one
    // fails; asking for room first turns a tight memory limit into an ordinary out-of-memory error. A
    // fuzzing build has its own allocation limit, and 4 MB zeroed for every input would be most of its time.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    std::make_unique<char[]> (kDecoderHeadroom).reset();
#endif
    int fd = -1;
    struct stat st {};
    if (auto error = openInputFile (file, name, fd, st); error.isNotEmpty())
        return error;

    juce::uint8 head[12] {};
    int readError = 0;
    const auto got = readAt (fd, head, sizeof (head), 0, readError);
    off_t flacAt = 0;
    const auto kind = readError != 0 ? Kind::unknown : sniff (head, got, fd, flacAt, readError);
    if (readError != 0 || kind == Kind::unknown)
    {
        close (fd);
        return readError != 0 ? "cannot read input " + name + ": " + errnoText (readError)
                              : "cannot read " + name + ": not a WAV, AIFF or FLAC file";
    }

    // Each reader takes the descriptor, and closes it on a failure.
    const auto error = kind == Kind::flac ? openFlac (fd, (juce::int64) flacAt, name, result)
                                          : openWithSndfile (fd, (const char*) head, name, result);
    if (error.isEmpty())
    {
        result->device = st.st_dev;
        result->inode = st.st_ino;
    }
    return error;
}

juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result)
{
    std::unique_ptr<AudioInput> in;
    if (auto error = openAudioFile (file, shownName, in); error.isNotEmpty())
        return error;
    constexpr int block = 4096;
    juce::AudioBuffer<float> part (in->channels, block);
    int held = 0;
    for (int got = block; got == block;)
    {
        got = in->read (part, block);
        if (held + got > result.samples.getNumSamples())
            result.samples.setSize (in->channels, std::max (held + got, 2 * result.samples.getNumSamples()), true, false, true);
        for (int ch = 0; ch < in->channels; ++ch)
            result.samples.copyFrom (ch, held, part, ch, 0, got);
        held += got;
    }
    if (in->failure().isNotEmpty())
        return in->failure();
    result.samples.setSize (in->channels, held, true, false, true);
    result.sampleRate = in->sampleRate;
    result.bitsPerSample = in->bitsPerSample;
    result.floatingPoint = in->floatingPoint;
    return {};
}
} // namespace orvel::render
