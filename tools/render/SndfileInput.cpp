#include "SndfileInput.h"
#include "ChunkWalk.h"
#include "InputLimits.h"

#include <sndfile.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvel::render
{
namespace
{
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

    // The file as libsndfile is shown it: read through one descriptor, with up to two four-byte header
    // fields shown as they should have been written (a streamed data size as the size the file holds,
    // BW64 as the RF64 it is built like).
    class PatchedFile
    {
    public:
        struct Patch
        {
            juce::int64 at = -1;
            char bytes[4] {};
        };

        PatchedFile (int descriptor, juce::int64 size) : fd (descriptor), length (size) {}
        ~PatchedFile() { close (fd); }

        void patch (int index, juce::int64 at, const char* bytes)
        {
            patches[index].at = at;
            std::memcpy (patches[index].bytes, bytes, 4);
        }

        int readError = 0; // the errno of a failed read, for the message

        static SF_VIRTUAL_IO io()
        {
            SF_VIRTUAL_IO v {};
            v.get_filelen = [] (void* p) -> sf_count_t { return self (p).length; };
            v.seek = [] (sf_count_t offset, int whence, void* p) -> sf_count_t
            {
                auto& f = self (p);
                const auto base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
                f.position = std::max<juce::int64> (0, base + offset);
                return f.position;
            };
            v.read = [] (void* dest, sf_count_t count, void* p) -> sf_count_t { return self (p).readAt (dest, count); };
            v.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
            v.tell = [] (void* p) -> sf_count_t { return self (p).position; };
            return v;
        }

    private:
        static PatchedFile& self (void* p) { return *static_cast<PatchedFile*> (p); }

        sf_count_t readAt (void* dest, sf_count_t count)
        {
            auto* out = static_cast<char*> (dest);
            sf_count_t done = 0;
            while (done < count)
            {
                const auto n = pread (fd, out + done, (size_t) (count - done), (off_t) (position + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    readError = errno;
                if (n <= 0)
                    break;
                done += n;
            }
            for (const auto& p : patches)
                for (int i = 0; i < 4 && p.at >= 0; ++i)
                    if (p.at + i >= position && p.at + i < position + done)
                        out[p.at + i - position] = p.bytes[i];
            position += done;
            return done;
        }

        int fd;
        juce::int64 length, position = 0;
        Patch patches[2];
    };

    struct Closer
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };

    class SndfileInput final : public AudioInput
    {
    public:
        SndfileInput (std::unique_ptr<PatchedFile> source, SNDFILE* opened, const SF_INFO& info, const juce::String& shownName)
            : file (std::move (source)), f (opened), name (shownName), expected (info.frames)
        {
            const int subtype = info.format & SF_FORMAT_SUBMASK;
            channels = info.channels;
            sampleRate = info.samplerate;
            bitsPerSample = bitsOf (subtype);
            floatingPoint = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
            promisedFrames = info.frames;
            const auto size = (size_t) chunk * (size_t) channels;
            if (floatingPoint)
                floats.resize (size);
            else
                ints.resize (size);
        }

        int read (juce::AudioBuffer<float>& dest, int frames) override
        {
            int done = 0;
            while (done < frames && ! ended)
            {
                const int want = std::min (chunk, frames - done);
                // Integer codes come left-justified in 32 bits and stay so, in the float buffer's bits,
                // until the one scaling step below.
                const int got = floatingPoint ? deinterleave (dest, done, floats, (int) sf_readf_float (f.get(), floats.data(), want))
                                              : deinterleave (dest, done, ints, (int) sf_readf_int (f.get(), ints.data(), want));
                done += got;
                delivered += got;
                if (got < want)
                    finish();
            }
            if (! floatingPoint)
                integerCodesToSamples (dest, done);
            return done;
        }

    private:
        template <typename Sample>
        int deinterleave (juce::AudioBuffer<float>& dest, int at, const std::vector<Sample>& from, int frames) const
        {
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* out = reinterpret_cast<Sample*> (dest.getWritePointer (ch, at));
                for (int i = 0; i < frames; ++i)
                    out[i] = from[(size_t) (i * channels + ch)];
            }
            return frames;
        }

        void finish()
        {
            ended = true;
            if (delivered >= expected)
                return;
            const auto spans = describeSpans (expected, delivered, sampleRate);
            const juce::String why = sf_error (f.get()) != SF_ERR_NO_ERROR ? juce::String (sf_strerror (f.get()))
                                     : file->readError != 0                ? juce::String (std::strerror (file->readError))
                                                                           : juce::String ("the file ended early");
            problem = "reading " + name + " failed after " + spans.held + " of " + spans.promised + ": " + why;
        }

        static constexpr int chunk = 4096;
        std::unique_ptr<PatchedFile> file; // outlives `f`, which reads through it
        std::unique_ptr<SNDFILE, Closer> f;
        juce::String name;
        juce::int64 expected, delivered = 0;
        bool ended = false;
        std::vector<int> ints; // one block, interleaved, as the encoding reads
        std::vector<float> floats;
    };

    void putSize (char* out, juce::int64 value, bool bigEndian)
    {
        const auto v = (juce::uint32) std::min<juce::int64> (value, 0xfffffffeLL);
        for (int i = 0; i < 4; ++i)
            out[bigEndian ? 3 - i : i] = (char) ((v >> (8 * i)) & 0xff);
    }
} // namespace

juce::String openWithSndfile (const juce::File& file, const char* container, const juce::String& name,
                              std::unique_ptr<AudioInput>& result)
{
    const auto walk = walkChunks (file, container);
    if (walk.malformed.isNotEmpty())
        return name + " is malformed: " + walk.malformed;
    if (walk.unsupported.isNotEmpty())
        return "cannot read " + name + ": its encoding (" + walk.unsupported + ") is not supported";
    if (const auto problem = checkInputShape (name, walk.channels, walk.sampleRate); problem.isNotEmpty())
        return problem;
    if (walk.declaredBytes > walk.presentBytes)
    {
        if (walk.bytesPerBlock <= 0)
            return name + " is truncated: its header promises " + juce::String (walk.declaredBytes)
                   + " bytes of audio but the file holds " + juce::String (walk.presentBytes);
        auto frames = [&walk] (juce::int64 bytes) { return bytes / walk.bytesPerBlock * walk.framesPerBlock; };
        const auto spans = describeSpans (frames (walk.declaredBytes), frames (walk.presentBytes), walk.sampleRate);
        return name + " is truncated: its header promises " + spans.promised + " of audio but the file holds " + spans.held;
    }

    const int fd = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read input " + name + ": " + juce::String (std::strerror (errno));
    auto source = std::make_unique<PatchedFile> (fd, file.getSize());
    if (std::memcmp (container, "BW64", 4) == 0)
        source->patch (0, 0, "RF64");
    if (walk.streamed)
    {
        char size[4];
        putSize (size, walk.declaredBytes, std::memcmp (container, "RIFX", 4) == 0);
        source->patch (1, walk.dataSizeAt, size);
    }

    SF_INFO info {};
    auto io = PatchedFile::io();
    SNDFILE* f = sf_open_virtual (&io, SFM_READ, &info, source.get());
    if (f == nullptr)
        return "cannot read " + name + ": its encoding (" + walk.encoding + ") is not supported; libsndfile says \""
               + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + "\"";
    std::unique_ptr<SNDFILE, Closer> opened (f);
    if (const auto problem = checkInputShape (name, info.channels, info.samplerate); problem.isNotEmpty())
        return problem;
    if (info.frames <= 0)
        return name + " is empty: it holds no audio";
    result = std::make_unique<SndfileInput> (std::move (source), opened.release(), info, name);
    return {};
}
} // namespace orvel::render
