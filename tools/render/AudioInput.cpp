#include "AudioInput.h"
#include "FlacInput.h"
#include "SndfileInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orvel::render
{
namespace
{
    enum class Kind
    {
        unknown,
        wavOrAiff,
        flac
    };

    // The format comes from the first bytes, not the name: a renamed file still reads as what it is.
    Kind sniff (const juce::uint8* b, ssize_t n, int fd)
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
            // An ID3v2 tag ahead of a FLAC stream: its size is four 7-bit bytes, plus a footer when flagged.
            const off_t size = (off_t) (b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f);
            char magic[4] {};
            if (pread (fd, magic, 4, 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0)) == 4 && std::memcmp (magic, "fLaC", 4) == 0)
                return Kind::flac;
        }
        return Kind::unknown;
    }

    juce::int64 countNonFinite (const juce::AudioBuffer<float>& b)
    {
        juce::int64 n = 0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            const auto* x = b.getReadPointer (ch);
            for (int i = 0; i < b.getNumSamples(); ++i)
                n += std::isfinite (x[i]) ? 0 : 1;
        }
        return n;
    }
} // namespace

void integerCodesToSamples (juce::AudioBuffer<float>& samples)
{
    for (int ch = 0; ch < samples.getNumChannels(); ++ch)
    {
        auto* x = samples.getWritePointer (ch);
        juce::FloatVectorOperations::convertFixedToFloat (x, reinterpret_cast<const int*> (x), 1.0f / (float) 0x7fffffff,
                                                          samples.getNumSamples());
    }
}

juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result)
{
    const auto name = "'" + shownName + "'";
    const auto path = file.getFullPathName();
    struct stat st {};
    if (stat (path.toRawUTF8(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "input " + name + " does not exist"
                                                   : "cannot read input " + name + ": " + juce::String (std::strerror (errno));
    if (S_ISDIR (st.st_mode))
        return "input " + name + " is a folder";
    if (st.st_size == 0)
        return "input " + name + " is empty";

    const int fd = open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read input " + name + ": " + juce::String (std::strerror (errno));
    juce::uint8 head[12] {};
    const auto got = read (fd, head, sizeof (head));
    const int readError = got < 0 ? errno : 0;
    const auto kind = got < 0 ? Kind::unknown : sniff (head, got, fd);
    close (fd);
    if (readError != 0)
        return "cannot read input " + name + ": " + juce::String (std::strerror (readError));

    juce::String error;
    if (kind == Kind::flac)
        error = readFlac (file, name, result);
    else if (kind == Kind::wavOrAiff)
        error = readWithSndfile (file, (const char*) head, name, result);
    else
        error = "cannot read " + name + ": not a WAV, AIFF or FLAC file";
    if (error.isEmpty())
        result.nonFiniteSamples = countNonFinite (result.samples);
    return error;
}
} // namespace orvel::render
