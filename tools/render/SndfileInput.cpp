#include "SndfileInput.h"
#include "ChunkWalk.h"
#include "InputLimits.h"

#include <sndfile.h>
#include <memory>
#include <vector>

namespace orvel::render
{
namespace
{
    struct Closer
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };

    // Bits the output format follows; the companded and ADPCM codes decode to 16-bit values.
    int bitsOf (int subtype)
    {
        switch (subtype)
        {
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8: return 8;
            case SF_FORMAT_PCM_24: return 24;
            case SF_FORMAT_PCM_32:
            case SF_FORMAT_FLOAT: return 32;
            case SF_FORMAT_DOUBLE: return 64;
            default: return 16;
        }
    }

    // Reads every frame into `out`, whole blocks at a time. Integer codes come as left-justified 32-bit
    // values and are kept as such (in the float buffer's bits) until the one scaling step at the end.
    template <typename Sample, typename ReadFn>
    juce::int64 readAll (SNDFILE* f, juce::AudioBuffer<float>& out, ReadFn read)
    {
        const int channels = out.getNumChannels();
        constexpr int block = 4096;
        std::vector<Sample> interleaved ((size_t) block * (size_t) channels);
        juce::int64 done = 0;
        while (done < out.getNumSamples())
        {
            const auto want = (sf_count_t) std::min<juce::int64> (block, out.getNumSamples() - done);
            const auto got = read (f, interleaved.data(), want);
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* dest = reinterpret_cast<Sample*> (out.getWritePointer (ch, (int) done));
                for (sf_count_t i = 0; i < got; ++i)
                    dest[i] = interleaved[(size_t) (i * channels + ch)];
            }
            done += got;
            if (got < want)
                break;
        }
        return done;
    }
} // namespace

juce::String readWithSndfile (const juce::File& file, const char* container, const juce::String& name, InputAudio& result)
{
    const auto walk = walkChunks (file, container);
    if (walk.malformed.isNotEmpty())
        return name + " is malformed: " + walk.malformed;

    SF_INFO info {};
    std::unique_ptr<SNDFILE, Closer> f (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info));
    if (f == nullptr)
        return "cannot read " + name + ": its encoding (" + walk.encoding + ") is not supported; libsndfile says \""
               + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + "\"";

    if (const auto problem = checkInputShape (name, info.channels, info.samplerate, info.frames); problem.isNotEmpty())
        return problem;
    if (walk.declaredBytes > walk.presentBytes)
    {
        if (walk.bytesPerBlock <= 0)
            return name + " is truncated: its header promises " + juce::String (walk.declaredBytes)
                   + " bytes of audio but the file holds " + juce::String (walk.presentBytes);
        auto frames = [&walk] (juce::int64 bytes) { return bytes / walk.bytesPerBlock * walk.framesPerBlock; };
        const auto spans = describeSpans (frames (walk.declaredBytes), frames (walk.presentBytes), info.samplerate);
        return name + " is truncated: its header promises " + spans.promised + " of audio but the file holds " + spans.held;
    }
    if (info.frames <= 0)
        return name + " is empty: it holds no audio";

    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const bool isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    result.samples.setSize (info.channels, (int) info.frames);
    const auto got = isFloat ? readAll<float> (f.get(), result.samples, sf_readf_float)
                             : readAll<int> (f.get(), result.samples, sf_readf_int);
    if (got < info.frames)
    {
        const auto spans = describeSpans (info.frames, got, info.samplerate);
        return "reading " + name + " failed after " + spans.held + " of " + spans.promised + ": " + sf_strerror (f.get());
    }
    if (! isFloat)
        integerCodesToSamples (result.samples);

    result.sampleRate = info.samplerate;
    result.bitsPerSample = bitsOf (subtype);
    result.floatingPoint = isFloat;
    return {};
}
} // namespace orvel::render
