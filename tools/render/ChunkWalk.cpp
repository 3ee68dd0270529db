#include "ChunkWalk.h"
#include "InputRead.h"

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

    juce::String idText (const u8* id) { return "'" + escapedHeaderText ((const char*) id, 4) + "'"; }

    // Chunks that writers put after the audio. One of these right after an empty or open-sized data
    // chunk is a chunk even when it runs past the end: it is then a malformed one, not more audio.
    bool isKnownChunk (const u8* id)
    {
        for (const char* known : { "LIST", "JUNK", "junk", "PAD ", "bext", "cue ", "smpl", "inst", "fact", "PEAK", "acid",
                                   "iXML", "axml", "id3 ", "ID3 ", "cart", "umid", "DISP", "FLLR", "fmt ", "data", "ds64" })
            if (std::memcmp (id, known, 4) == 0)
                return true;
        return false;
    }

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

    // The input's one descriptor, read at a position: the walk reads the file that was opened and
    // checked, never the name again. A failed call keeps its errno in `error`.
    class DescriptorReader
    {
    public:
        explicit DescriptorReader (int descriptor) : fd (descriptor) {}

        bool openedOk() const { return fd >= 0; }

        juce::int64 getTotalLength() { return sizeOf (fd, error); }

        bool setPosition (juce::int64 to)
        {
            position = to;
            return to >= 0;
        }

        int read (void* dest, int bytes)
        {
            const auto done = (int) readAt (fd, dest, bytes, position, error);
            position += done;
            return done;
        }

        int error = 0;

    private:
        int fd;
        juce::int64 position = 0;
    };

    struct Header
    {
        u8 id[4] {};
        juce::uint32 size = 0;
    };

    class Walker
    {
    public:
        Walker (int fd, const char* container)
            : in (fd), big (std::memcmp (container, "RIFF", 4) != 0 && std::memcmp (container, "RF64", 4) != 0
                              && std::memcmp (container, "BW64", 4) != 0),
              aiff (std::memcmp (container, "FORM", 4) == 0),
              wide (std::memcmp (container, "RF64", 4) == 0 || std::memcmp (container, "BW64", 4) == 0)
        {
        }

        ChunkWalk run()
        {
            auto w = walk();
            w.readError = in.error; // what a failed read left says nothing about the file
            return w;
        }

    private:
        ChunkWalk walk()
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
            bool sawFormat = false, sawAudio = false, dataBeforeDs64 = false;
            juce::int64 oddAt = -1; // where the last chunk with an odd size started
            Header odd;
            int chunks = 0;

            // Every step moves forward: a size is checked against what is left of the file before it is
            // added to a position, so no header can make the walk wrap around or stand still.
            for (juce::int64 pos = 12; pos + 8 <= fileSize && in.error == 0;)
            {
                if (++chunks > kMaxChunks)
                {
                    w.malformed = "it has more than " + juce::String (kMaxChunks) + " chunks";
                    return w;
                }
                Header h;
                const bool read = readHeader (pos, h);
                const bool isAudio = read && std::memcmp (h.id, audioId, 4) == 0;
                const bool fits = read && pos + 8 + (juce::int64) h.size <= fileSize;
                if (sawAudio && isTrailingTag (pos))
                    break;
                if (! read || ! printable (h.id) || (! isAudio && ! fits))
                {
                    Header unpadded;
                    if (oddAt >= 0 && readHeader (pos - 1, unpadded) && printable (unpadded.id)
                        && pos - 1 + 8 + (juce::int64) unpadded.size <= fileSize)
                        w.malformed = "its " + idText (odd.id) + " chunk at byte " + juce::String (oddAt) + " has an odd size ("
                                      + juce::String (odd.size) + " bytes) but no pad byte after it";
                    else if (read && printable (h.id))
                        w.malformed = "its " + idText (h.id) + " chunk at byte " + juce::String (pos) + " claims "
                                      + juce::String (h.size) + " bytes, past the end of the file (" + juce::String (fileSize)
                                      + " bytes)";
                    else if (sawAudio)
                        break; // bytes some writers leave after the last chunk: not audio, and nothing to read
                    else
                        w.malformed = "the bytes at " + juce::String (pos) + " are not a chunk";
                    return w;
                }
                const auto body = pos + 8;
                juce::int64 size = h.size; // what the step to the next chunk skips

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
                    if (! readFormat (body, h.size, w) || ! spanOf (pos, h, w.format, w))
                        return w;
                }
                else if (wide && std::memcmp (h.id, "ds64", 4) == 0)
                {
                    if (sawAudio)
                    {
                        w.malformed = "its 'ds64' chunk comes after its audio data, whose size it gives";
                        return w;
                    }
                    u8 sizes[8];
                    if (h.size < 24 || ! in.setPosition (body + 8) || in.read (sizes, 8) != 8)
                    {
                        w.malformed = "its 'ds64' chunk is " + juce::String (h.size) + " bytes, too short for its sizes (24)";
                        return w;
                    }
                    sawDs64 = true;
                    ds64DataSize = (juce::uint64) get32 (sizes, false) | (juce::uint64) get32 (sizes + 4, false) << 32;
                }
                else if (std::memcmp (h.id, aiff ? "FVER" : "fact", 4) == 0 && w.extra.at < 0)
                {
                    if (! spanOf (pos, h, w.extra, w))
                        return w;
                }
                else if (isAudio)
                {
                    // Decoders read one of them and quietly drop the other.
                    if (sawAudio)
                    {
                        w.malformed = "it has two " + idText (h.id) + " chunks";
                        return w;
                    }
                    sawAudio = true;
                    juce::uint64 declared = h.size;
                    if (wide && h.size == 0xffffffffu)
                    {
                        if (! sawDs64)
                        {
                            w.malformed = "it has no 'ds64' chunk ahead of its audio data, so the data's size is unknown";
                            return w;
                        }
                        declared = ds64DataSize;
                    }
                    else if (wide && sawDs64 && ds64DataSize != h.size)
                    {
                        // Reading by either size would take the other's bytes for audio, or leave audio out.
                        w.malformed = "its 'ds64' chunk gives the audio data " + juce::String (ds64DataSize)
                                      + " bytes but its 'data' chunk says " + juce::String (h.size);
                        return w;
                    }
                    else if (wide && ! sawDs64)
                        dataBeforeDs64 = true; // named below: no ds64 at all, or one after the data
                    else if (! aiff && isStreamedSize (h.size, body, w.bytesPerBlock))
                    {
                        const auto present = fileSize - body;
                        declared = (juce::uint64) (w.bytesPerBlock > 0 ? present / w.bytesPerBlock * w.bytesPerBlock : present);
                        w.streamed = true;
                    }

                    const auto chunkBytes = declared; // the chunk's own extent, which the next step skips
                    auto start = body;
                    if (aiff)
                    {
                        // SSND starts with an offset and a block size; the sample frames start that offset after them.
                        u8 offset[4];
                        if (h.size < 8 || ! in.setPosition (body) || in.read (offset, 4) != 4)
                        {
                            w.malformed = "its 'SSND' chunk is " + juce::String (h.size) + " bytes, too short for its header (8)";
                            return w;
                        }
                        const juce::uint64 skip = 8 + (juce::uint64) get32 (offset, true);
                        declared = declared > skip ? declared - skip : 0;
                        start = body + (juce::int64) std::min<juce::uint64> (skip, (juce::uint64) (fileSize - body));
                    }
                    const auto present = fileSize - start;
                    w.declaredBytes = (juce::int64) std::min<juce::uint64> (declared, kHuge);
                    w.presentBytes = present;
                    w.audioAt = start;
                    w.audioBytes = std::min (w.declaredBytes, present);
                    if (w.declaredBytes > present)
                    {
                        // A cut file when the format came first; otherwise nothing says where the format is.
                        if (! sawFormat)
                            w.malformed = "its " + idText (h.id) + " chunk at byte " + juce::String (pos) + " claims "
                                          + juce::String (declared) + " bytes, past the end of the file ("
                                          + juce::String (fileSize) + " bytes), and no " + idText ((const u8*) formatId)
                                          + " chunk comes before it";
                        break;
                    }
                    if (w.streamed)
                        break; // the audio runs to the end
                    size = (juce::int64) std::min<juce::uint64> (chunkBytes, (juce::uint64) (fileSize - body));
                }
                oddAt = (size & 1) != 0 ? pos : -1;
                odd = h;
                pos = body + size + (size & 1);
            }
            if (w.malformed.isNotEmpty())
                return w;

            // COMM's frame count is the length (for ima4, its packets: one block each); an SSND chunk that
            // ends short of it is a cut file. libsndfile would read what is there as the whole.
            if (aiff && sawFormat && sawAudio && w.bytesPerBlock > 0)
            {
                const auto held = std::min (w.declaredBytes, w.presentBytes);
                const auto promised = (juce::int64) commFrames * w.bytesPerBlock;
                if (promised > held)
                {
                    w.declaredBytes = promised;
                    w.presentBytes = held;
                }
            }

            if (dataBeforeDs64)
                w.malformed = "it has no 'ds64' chunk ahead of its audio data, where an RF64 file gives its sizes";
            else if (! sawFormat)
                w.malformed = "it has no '" + juce::String (formatId).trim() + "' chunk";
            else if (! sawAudio)
                w.malformed = "it has no '" + juce::String (audioId) + "' chunk";
            return w;
        }

        // Sizes past this are shown as this; no file here comes near it.
        static constexpr juce::uint64 kHuge = (juce::uint64) 1 << 62;
        // The largest format chunk there is: WAV's 18 bytes with 65,535 bytes of codec data after them.
        static constexpr juce::uint32 kMaxFormatChunk = 18 + 65535;

        // Records a chunk the decoder is shown; one larger than any such chunk can be is a fault, and
        // would cost its whole size in memory.
        bool spanOf (juce::int64 pos, const Header& h, ChunkSpan& span, ChunkWalk& w)
        {
            if (h.size > kMaxFormatChunk)
            {
                w.malformed = "its " + idText (h.id) + " chunk is " + juce::String (h.size) + " bytes, more than such a chunk holds (at most "
                              + juce::String (kMaxFormatChunk) + ")";
                return false;
            }
            span.at = pos;
            span.bytes = 8 + (juce::int64) h.size;
            return true;
        }

        bool readHeader (juce::int64 pos, Header& h)
        {
            u8 raw[8];
            if (pos < 12 || ! in.setPosition (pos) || in.read (raw, 8) != 8)
                return false;
            std::memcpy (h.id, raw, 4);
            h.size = get32 (raw + 4, big);
            return true;
        }

        // An ID3v1 tag some taggers append to any file: the last 128 bytes, starting "TAG".
        bool isTrailingTag (juce::int64 at)
        {
            char tag[3] {};
            return fileSize - at == 128 && in.setPosition (at) && in.read (tag, 3) == 3 && std::memcmp (tag, "TAG", 3) == 0;
        }

        bool looksLikeChunk (juce::int64 at)
        {
            Header next;
            return readHeader (at, next) && printable (next.id)
                   && (at + 8 + (juce::int64) next.size <= fileSize || isKnownChunk (next.id));
        }

        // A stream written before its length was known: the size field holds a placeholder, and what
        // follows the size it gives is more audio rather than a chunk. A real size ends at the end of the
        // file or at another chunk; sox's placeholder can be exceeded, for a stream longer than 2 GB.
        bool isStreamedSize (juce::uint32 size, juce::int64 body, juce::int64 align)
        {
            constexpr juce::uint32 soxPipeSize = 0x7ffff000u;
            const auto a = (juce::uint32) std::max<juce::int64> (1, align);
            if (size != 0 && size != 0xffffffffu && size != soxPipeSize - soxPipeSize % a)
                return false;
            const auto end = body + (juce::int64) size + (size & 1);
            return end > fileSize || (end < fileSize && ! looksLikeChunk (end));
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
                w.encoding = "compression '" + escapedHeaderText ((const char*) f + 18, n >= 22 ? 4 : 0) + (n >= 22 ? "" : "NONE") + "'";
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
            // The companded codes are 8 bits; a decoder shown another size reads them as 8 bits anyway,
            // which is noise.
            if ((tag == 0x0006 || tag == 0x0007) && bits != 8)
            {
                w.malformed = "its format gives " + w.encoding + " samples of " + juce::String (bits) + " bits, where " + w.encoding
                              + " has 8";
                return false;
            }
            if ((tag == 0x0002 || tag == 0x0011) && n >= 20)
                w.framesPerBlock = std::max (1, get16 (f + 18, big));
            else if (tag == 0x0031 && n >= 20)
                w.framesPerBlock = std::max (1, get16 (f + 18, big)); // GSM 6.10: 320 frames in 65 bytes
            else if (tag != 0x0001 && tag != 0x0003 && tag != 0x0006 && tag != 0x0007)
                w.bytesPerBlock = 0; // frames per block unknown
            return true;
        }

        DescriptorReader in;
        const bool big, aiff, wide;
        juce::int64 fileSize = 0;
        juce::uint64 ds64DataSize = 0;
        bool sawDs64 = false;
        juce::uint32 commFrames = 0;
    };
} // namespace

juce::String escapedHeaderText (const char* bytes, size_t length)
{
    juce::String s;
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (u8) bytes[i];
        if (c >= 0x20 && c <= 0x7e && c != '\\')
            s << (char) c;
        else
            s << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }
    return s;
}

ChunkWalk walkChunks (int fd, const char* container)
{
    return Walker (fd, container).run();
}
} // namespace orvel::render
