#include "ChunkWalk.h"

#include <cmath>
#include <cstring>

namespace orvel::render
{
namespace
{
    using u8 = juce::uint8;

    juce::uint32 get32 (const u8* p, bool big)
    {
        return big ? (juce::uint32) p[3] | (juce::uint32) p[2] << 8 | (juce::uint32) p[1] << 16 | (juce::uint32) p[0] << 24
                   : (juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16 | (juce::uint32) p[3] << 24;
    }
    int get16 (const u8* p, bool big) { return big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]; }

    bool printable (const u8* id)
    {
        for (int i = 0; i < 4; ++i)
            if (id[i] < 0x20 || id[i] > 0x7e)
                return false;
        return true;
    }

    juce::String idText (const u8* id) { return "'" + juce::String ((const char*) id, 4) + "'"; }

    juce::String wavEncoding (int tag)
    {
        switch (tag)
        {
            case 0x0001: return "integer PCM";
            case 0x0002: return "MS ADPCM";
            case 0x0003: return "floating point";
            case 0x0006: return "A-law";
            case 0x0007: return "mu-law";
            case 0x0011: return "IMA ADPCM";
            case 0x0031: return "GSM 6.10";
            case 0x0050: return "MPEG";
            case 0x0055: return "MPEG Layer 3";
            default: return "format tag 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4);
        }
    }

    struct Header
    {
        u8 id[4] {};
        juce::uint32 size = 0;
    };

    class Walker
    {
    public:
        Walker (const juce::File& file, const char* container)
            : in (file), big (std::memcmp (container, "RIFF", 4) != 0 && std::memcmp (container, "RF64", 4) != 0
                              && std::memcmp (container, "BW64", 4) != 0),
              aiff (std::memcmp (container, "FORM", 4) == 0),
              wide (std::memcmp (container, "RF64", 4) == 0 || std::memcmp (container, "BW64", 4) == 0)
        {
        }

        ChunkWalk run()
        {
            ChunkWalk w;
            if (! in.openedOk())
            {
                w.malformed = "it cannot be opened";
                return w;
            }
            fileSize = in.getTotalLength();
            const char* formatId = aiff ? "COMM" : "fmt ";
            const char* audioId = aiff ? "SSND" : "data";
            bool sawFormat = false, sawAudio = false;
            juce::int64 oddAt = -1; // where the last chunk with an odd size started
            Header odd;

            for (juce::int64 pos = 12; pos + 8 <= fileSize;)
            {
                Header h;
                const bool read = readHeader (pos, h);
                const bool isAudio = read && std::memcmp (h.id, audioId, 4) == 0;
                if (! read || ! printable (h.id) || (! isAudio && pos + 8 + h.size > fileSize))
                {
                    Header unpadded;
                    if (oddAt >= 0 && readHeader (pos - 1, unpadded) && printable (unpadded.id)
                        && pos - 1 + 8 + unpadded.size <= fileSize)
                        w.malformed = "its " + idText (odd.id) + " chunk at byte " + juce::String (oddAt) + " has an odd size ("
                                      + juce::String (odd.size) + " bytes) but no pad byte after it";
                    else if (read && printable (h.id))
                        w.malformed = "its " + idText (h.id) + " chunk at byte " + juce::String (pos) + " claims "
                                      + juce::String (h.size) + " bytes, past the end of the file (" + juce::String (fileSize)
                                      + " bytes)";
                    else
                        w.malformed = "the bytes at " + juce::String (pos) + " are not a chunk";
                    return w;
                }
                const auto body = pos + 8;

                if (std::memcmp (h.id, formatId, 4) == 0)
                {
                    if (sawAudio && ! aiff) // AIFF allows its chunks in any order; WAV wants the format first
                    {
                        w.malformed = "its " + idText (h.id) + " chunk comes after its audio data";
                        return w;
                    }
                    // Decoders quietly take one or the other, so the audio would read in a format chosen by chance.
                    if (sawFormat)
                    {
                        w.malformed = "it has two " + idText (h.id) + " chunks";
                        return w;
                    }
                    sawFormat = true;
                    if (! readFormat (body, h.size, w))
                        return w;
                }
                else if (wide && std::memcmp (h.id, "ds64", 4) == 0)
                {
                    u8 sizes[16];
                    if (h.size >= 16 && in.setPosition (body) && in.read (sizes, 16) == 16)
                        ds64DataSize = (juce::int64) get32 (sizes + 8, false) | (juce::int64) get32 (sizes + 12, false) << 32;
                }
                else if (isAudio)
                {
                    sawAudio = true;
                    juce::int64 declared = h.size, start = body;
                    if (wide && h.size == 0xffffffffu)
                        declared = ds64DataSize;
                    else if (! aiff && isStreamedSize (h.size, body, w.bytesPerBlock))
                    {
                        const auto present = fileSize - body;
                        declared = w.bytesPerBlock > 0 ? present / w.bytesPerBlock * w.bytesPerBlock : present;
                        w.streamed = true;
                        w.dataSizeAt = pos + 4;
                    }
                    if (aiff)
                    {
                        // SSND starts with an offset and a block size before the sample frames.
                        declared -= 8;
                        start += 8;
                    }
                    w.declaredBytes = std::max<juce::int64> (0, declared);
                    w.presentBytes = std::max<juce::int64> (0, fileSize - start);
                    if (sawFormat || w.declaredBytes > w.presentBytes)
                        break; // the rest is metadata, or gone
                }
                const juce::int64 size = (isAudio && wide && h.size == 0xffffffffu) ? ds64DataSize : (juce::int64) h.size;
                oddAt = (size & 1) != 0 ? pos : -1;
                odd = h;
                pos = body + size + (size & 1);
            }

            // COMM's frame count is the length; an SSND chunk that ends short of it is a cut file.
            if (aiff && sawFormat && sawAudio && w.bytesPerBlock > 0 && w.framesPerBlock == 1)
            {
                const auto held = std::min (w.declaredBytes, w.presentBytes);
                const auto promised = (juce::int64) commFrames * w.bytesPerBlock;
                if (promised > held)
                {
                    w.declaredBytes = promised;
                    w.presentBytes = held;
                }
            }

            if (w.malformed.isEmpty() && ! sawFormat)
                w.malformed = "it has no '" + juce::String (formatId).trim() + "' chunk";
            else if (w.malformed.isEmpty() && ! sawAudio)
                w.malformed = "it has no '" + juce::String (audioId) + "' chunk";
            return w;
        }

    private:
        bool readHeader (juce::int64 pos, Header& h)
        {
            u8 raw[8];
            if (pos < 12 || ! in.setPosition (pos) || in.read (raw, 8) != 8)
                return false;
            std::memcpy (h.id, raw, 4);
            h.size = get32 (raw + 4, big);
            return true;
        }

        // A stream written before its length was known: the size field holds a placeholder. A real empty
        // data chunk is followed by another chunk or nothing, so 0 counts only with audio after it.
        bool isStreamedSize (juce::uint32 size, juce::int64 body, juce::int64 align)
        {
            constexpr juce::uint32 soxPipeSize = 0x7ffff000u;
            const bool pastTheEnd = body + (juce::int64) size > fileSize;
            if (size == 0)
            {
                Header next;
                return body < fileSize
                       && ! (readHeader (body, next) && printable (next.id) && body + 8 + next.size <= fileSize);
            }
            if (size == 0xffffffffu)
                return pastTheEnd;
            const auto a = (juce::uint32) std::max<juce::int64> (1, align);
            return pastTheEnd && size == soxPipeSize - soxPipeSize % a;
        }

        static double extended80 (const u8* p)
        {
            const int exponent = (p[0] & 0x7f) << 8 | p[1];
            juce::uint64 mantissa = 0;
            for (int i = 2; i < 10; ++i)
                mantissa = mantissa << 8 | p[i];
            const double magnitude = mantissa == 0 ? 0.0 : std::ldexp ((double) mantissa, exponent - 16383 - 63);
            return (p[0] & 0x80) != 0 ? -magnitude : magnitude;
        }

        static bool isIntegerCoding (const juce::String& compression)
        {
            return compression == "NONE" || compression == "twos" || compression == "sowt" || compression == "raw "
                   || compression == "in24" || compression == "in32";
        }

        // False, with the fault in `w.malformed`, when the chunk is too short to hold a format.
        bool readFormat (juce::int64 body, juce::uint32 size, ChunkWalk& w)
        {
            u8 f[40] {};
            const int needs = aiff ? 18 : 16;
            if (size < (juce::uint32) needs)
            {
                w.malformed = juce::String ("its '") + (aiff ? "COMM" : "fmt ") + "' chunk is " + juce::String (size)
                              + " bytes, too short for a format (" + juce::String (needs) + ")";
                return false;
            }
            const auto n = (int) std::min<juce::uint32> (size, sizeof (f));
            if (! in.setPosition (body) || in.read (f, n) != n)
                return true;
            if (aiff)
            {
                const int channels = get16 (f, true), bits = get16 (f + 6, true);
                const juce::String compression = n >= 22 ? juce::String ((const char*) f + 18, 4) : "NONE";
                w.channels = channels;
                w.sampleRate = extended80 (f + 8);
                commFrames = get32 (f + 2, true);
                w.encoding = "compression '" + compression + "'";
                w.framesPerBlock = 1;
                if (isIntegerCoding (compression))
                {
                    w.bytesPerBlock = (juce::int64) channels * ((bits + 7) / 8);
                    if (bits < 1 || bits > 32)
                        w.unsupported = juce::String (bits) + "-bit integer PCM";
                }
                else if (compression.equalsIgnoreCase ("fl32"))
                    w.bytesPerBlock = 4 * channels;
                else if (compression.equalsIgnoreCase ("fl64"))
                    w.bytesPerBlock = 8 * channels;
                else if (compression.equalsIgnoreCase ("ulaw") || compression.equalsIgnoreCase ("alaw"))
                    w.bytesPerBlock = channels;
                else if (compression == "ima4")
                {
                    w.bytesPerBlock = 34 * channels;
                    w.framesPerBlock = 64;
                }
                return true;
            }
            int tag = get16 (f, big);
            if (tag == 0xfffe && n >= 26)
                tag = get16 (f + 24, big); // the extensible format's sub-format GUID starts with the tag
            w.encoding = wavEncoding (tag);
            w.channels = get16 (f + 2, big);
            w.sampleRate = (double) get32 (f + 4, big);
            w.bytesPerBlock = get16 (f + 12, big);
            w.framesPerBlock = 1;
            const int bits = get16 (f + 14, big);
            if (tag == 0x0001 && (bits < 1 || bits > 32))
                w.unsupported = juce::String (bits) + "-bit integer PCM";
            if ((tag == 0x0002 || tag == 0x0011) && n >= 20)
                w.framesPerBlock = std::max (1, get16 (f + 18, big));
            else if (tag == 0x0031 && n >= 20)
                w.framesPerBlock = std::max (1, get16 (f + 18, big)); // GSM 6.10: 320 frames in 65 bytes
            else if (tag != 0x0001 && tag != 0x0003 && tag != 0x0006 && tag != 0x0007)
                w.bytesPerBlock = 0; // frames per block unknown
            return true;
        }

        juce::FileInputStream in;
        const bool big, aiff, wide;
        juce::int64 fileSize = 0, ds64DataSize = 0;
        juce::uint32 commFrames = 0;
    };
} // namespace

ChunkWalk walkChunks (const juce::File& file, const char* container)
{
    return Walker (file, container).run();
}
} // namespace orvel::render
