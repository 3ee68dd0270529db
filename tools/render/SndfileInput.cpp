#include "SndfileInput.h"
#include "ChunkWalk.h"
#include "FileKind.h"
#include "InputRead.h"
#include "InputLimits.h"

#include <sndfile.h>
#include <unistd.h>
#include <cstring>
#include <limits>
#include <string>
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

    // The file as libsndfile is shown it: a header built from the chunks the walk found, followed by the
    // file's own audio bytes read through one descriptor. libsndfile never sees the rest of the layout,
    // so metadata it would choke on, and sizes it would take differently, cannot change what it reads.
    class ShownFile
    {
    public:
        explicit ShownFile (int descriptor) : fd (descriptor) {}
        ~ShownFile() { close (fd); }

        void show (std::string headerBytes, juce::int64 audioAt, juce::int64 audioBytes)
        {
            header = std::move (headerBytes);
            audioStart = audioAt;
            length = (juce::int64) header.size() + audioBytes;
        }

        int readError = 0; // the errno of the first read that failed, for the message

        static SF_VIRTUAL_IO io()
        {
            SF_VIRTUAL_IO v {};
            v.get_filelen = [] (void* p) -> sf_count_t { return self (p).length; };
            v.seek = [] (sf_count_t offset, int whence, void* p) -> sf_count_t
            {
                auto& f = self (p);
                const juce::int64 base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
                juce::int64 to = 0;
                if (__builtin_add_overflow (base, (juce::int64) offset, &to))
                    to = offset < 0 ? 0 : f.length;
                f.position = juce::jlimit<juce::int64> (0, f.length, to);
                return f.position;
            };
            v.read = [] (void* dest, sf_count_t count, void* p) -> sf_count_t { return self (p).readAt (dest, count); };
            v.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
            v.tell = [] (void* p) -> sf_count_t { return self (p).position; };
            return v;
        }

    private:
        static ShownFile& self (void* p) { return *static_cast<ShownFile*> (p); }

        sf_count_t readAt (void* dest, sf_count_t count)
        {
            auto* out = static_cast<char*> (dest);
            count = std::max<sf_count_t> (0, std::min<sf_count_t> (count, length - position));
            sf_count_t done = 0;
            const auto headerBytes = (juce::int64) header.size();
            if (position < headerBytes)
            {
                done = std::min<sf_count_t> (count, headerBytes - position);
                std::memcpy (out, header.data() + position, (size_t) done);
            }
            if (done < count)
                done += render::readAt (fd, out + done, count - done, audioStart + (position + done - headerBytes), readError);
            position += done;
            return done;
        }

        int fd;
        std::string header;
        juce::int64 audioStart = 0, length = 0, position = 0;
    };

    std::string bytes32 (juce::uint64 v, bool bigEndian)
    {
        std::string s (4, '\0');
        for (int i = 0; i < 4; ++i)
            s[(size_t) (bigEndian ? 3 - i : i)] = (char) ((v >> (8 * i)) & 0xff);
        return s;
    }

    std::string bytes64 (juce::uint64 v) { return bytes32 (v & 0xffffffffu, false) + bytes32 (v >> 32, false); }

    // A chunk as the file holds it, with its pad byte.
    bool readSpan (int fd, const ChunkSpan& span, std::string& into, int& error)
    {
        if (span.at < 0)
            return true;
        std::string s ((size_t) (span.bytes + (span.bytes & 1)), '\0');
        const auto n = readAt (fd, s.data(), span.bytes, span.at, error);
        into += s;
        return n == span.bytes;
    }

    // The header libsndfile reads: the format chunk (and WAV's fact or AIFF-C's FVER), then the audio
    // chunk sized as the walk found it. A WAV whose audio does not fit 32-bit sizes is shown as RF64.
    // False when a read comes short, with its errno in `error` if it failed.
    bool buildHeader (int fd, const char* container, const ChunkWalk& walk, std::string& header, int& error)
    {
        char head[12] {};
        if (readAt (fd, head, 12, 0, error) != 12)
            return false;
        std::string chunks;
        const bool aiff = std::memcmp (container, "FORM", 4) == 0;
        if (! readSpan (fd, aiff ? walk.extra : walk.format, chunks, error) || ! readSpan (fd, aiff ? walk.format : walk.extra, chunks, error))
            return false;
        // The sizes match the shown file exactly, which ends with the audio (no pad byte after it).
        const auto audio = (juce::uint64) walk.audioBytes;
        if (aiff)
        {
            chunks += "SSND" + bytes32 (audio + 8, true) + std::string (8, '\0');
            header = "FORM" + bytes32 (std::min<juce::uint64> (4 + chunks.size() + audio, 0xffffffffu), true) + std::string (head + 8, 4) + chunks;
            return true;
        }
        const bool riffx = std::memcmp (container, "RIFX", 4) == 0;
        const auto riffBytes = 4 + chunks.size() + 8 + audio;
        if (riffBytes <= 0xffffffffu)
        {
            header = std::string (riffx ? "RIFX" : "RIFF") + bytes32 (riffBytes, riffx) + "WAVE"
                     + chunks + "data" + bytes32 (audio, riffx);
            return true;
        }
        if (riffx)
            return false; // refused before: RF64 has no big-endian form
        const auto frames = walk.bytesPerBlock > 0 ? audio / (juce::uint64) walk.bytesPerBlock * (juce::uint64) walk.framesPerBlock : 0;
        const auto ds64 = "ds64" + bytes32 (28, false) + bytes64 (riffBytes + 36) + bytes64 (audio) + bytes64 (frames) + bytes32 (0, false);
        header = "RF64" + bytes32 (0xffffffffu, false) + "WAVE" + ds64 + chunks + "data" + bytes32 (0xffffffffu, false);
        return true;
    }

    struct Closer
    {
        void operator() (SNDFILE* f) const { sf_close (f); }
    };

    class SndfileInput final : public AudioInput
    {
    public:
        SndfileInput (std::unique_ptr<ShownFile> source, SNDFILE* opened, const SF_INFO& info, const juce::String& shownName)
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
                // A decoder may take a short read in its stride (a block of ADPCM filled out) and hand on a
                // whole count, which is then no audio the file holds.
                if (got < want || file->readError != 0)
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
            if (delivered >= expected && file->readError == 0)
                return;
            const auto spans = describeSpans (expected, delivered, sampleRate);
            const juce::String why = file->readError != 0                    ? errnoText (file->readError)
                                     : sf_error (f.get()) != SF_ERR_NO_ERROR ? juce::String (sf_strerror (f.get()))
                                                                             : juce::String ("the file ended early");
            problem = "reading " + name + " failed after " + spans.held + " of " + spans.promised + ": " + why;
        }

        static constexpr int chunk = 4096;
        std::unique_ptr<ShownFile> file; // outlives `f`, which reads through it
        std::unique_ptr<SNDFILE, Closer> f;
        juce::String name;
        juce::int64 expected, delivered = 0;
        bool ended = false;
        std::vector<int> ints; // one block, interleaved, as the encoding reads
        std::vector<float> floats;
    };
} // namespace

juce::String openWithSndfile (int fd, const char* container, const juce::String& name, std::unique_ptr<AudioInput>& result)
{
    // The descriptor is this function's from here: the input it makes keeps it, or it is closed.
    auto source = std::make_unique<ShownFile> (fd);
    const auto walk = walkChunks (fd, container);
    auto cannotRead = [&name] (int error) { return "cannot read input " + name + ": " + errnoText (error); };
    if (walk.readError != 0)
        return cannotRead (walk.readError);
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
        auto frames = [&walk] (juce::int64 bytes)
        {
            const auto blocks = bytes / walk.bytesPerBlock;
            return blocks > std::numeric_limits<juce::int64>::max() / walk.framesPerBlock ? std::numeric_limits<juce::int64>::max()
                                                                                           : blocks * walk.framesPerBlock;
        };
        const auto spans = describeSpans (frames (walk.declaredBytes), frames (walk.presentBytes), walk.sampleRate);
        return name + " is truncated: its header promises " + spans.promised + " of audio but the file holds " + spans.held;
    }

    // Only a stream, its data size a placeholder, holds that much; RF64 would, but has no big-endian form.
    if (std::memcmp (container, "RIFX", 4) == 0 && walk.audioBytes > 0xffffffffLL - 0x20000)
        return "cannot read " + name + ": it holds more than 4 GB of big-endian (RIFX) audio, more than its header can give a size for";
    std::string header;
    int headerError = 0;
    if (! buildHeader (fd, container, walk, header, headerError))
        return headerError != 0 ? cannotRead (headerError) : "cannot read input " + name + ": the file ended early";
    source->show (std::move (header), walk.audioAt, walk.audioBytes);
    SF_INFO info {};
    auto io = ShownFile::io();
    SNDFILE* f = sf_open_virtual (&io, SFM_READ, &info, source.get());
    std::unique_ptr<SNDFILE, Closer> opened (f);
    // libsndfile reads the audio's first bytes as it opens, and takes a failed read for the end of the file.
    if (source->readError != 0)
        return cannotRead (source->readError);
    if (f == nullptr)
        return "cannot read " + name + ": its encoding (" + walk.encoding + ") is not supported; libsndfile says \""
               + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + "\"";
    if (const auto problem = checkInputShape (name, info.channels, info.samplerate); problem.isNotEmpty())
        return problem;
    if (info.frames <= 0)
        return name + " is empty: it holds no audio";
    result = std::make_unique<SndfileInput> (std::move (source), opened.release(), info, name);
    return {};
}
} // namespace orvel::render
