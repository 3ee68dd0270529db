/*
 * Reads an audio file whole into a float buffer and writes a float buffer out as WAV, AIFF or
 * FLAC. Problems travel as strings: an empty one means success, anything else is the message to
 * show. Reading goes through a JUCE reader, but a separate look at the raw chunks or a full FLAC
 * decode first checks that the file holds what its header promises. Writing goes to a temporary
 * file that replaces the target once encoding has succeeded. WAV is laid out by hand here, while
 * AIFF and FLAC go through JUCE's writers.
 */
#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <FLAC/stream_decoder.h>
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace orvel::render
{
namespace
{
    constexpr double kMinRate = 8000.0, kMaxRate = 768000.0;
    constexpr juce::int64 kMaxFrames = (juce::int64) 48000 * 60 * 60; // an hour at 48 kHz

    juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

    // What a header promises and what the file holds, in bytes of audio data.
    struct DataSpan
    {
        // `present` runs from the chunk's body to the end of the file, so it also counts any
        // chunks that follow the audio. It may well exceed `declared`; only a smaller value shows
        // a cut.
        juce::int64 declared = 0, present = 0;
    };

    // Each byte is widened before its shift: a plain byte would promote to signed int, and a high
    // bit shifted by 24 would not fit there.
    juce::uint32 le32 (const juce::uint8* p) { return (juce::uint32) p[0] | (juce::uint32) p[1] << 8 | (juce::uint32) p[2] << 16 | (juce::uint32) p[3] << 24; }
    juce::uint32 be32 (const juce::uint8* p) { return (juce::uint32) p[3] | (juce::uint32) p[2] << 8 | (juce::uint32) p[1] << 16 | (juce::uint32) p[0] << 24; }
    juce::uint64 le64 (const juce::uint8* p) { return (juce::uint64) le32 (p) | (juce::uint64) le32 (p + 4) << 32; }

    // Walks the chunks of a RIFF/RF64 or AIFF file to its audio chunk. JUCE's readers trust the chunk's size
    // and fill what is missing with silence, so a cut file would otherwise render as a long quiet one.
    std::optional<DataSpan> audioChunkSpan (const juce::File& file, bool bigEndian)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};
        const auto fileSize = in.getTotalLength();
        juce::uint8 head[12];
        if (in.read (head, 12) != 12)
            return {};
        const bool rf64 = ! bigEndian && std::memcmp (head, "RF64", 4) == 0;
        juce::uint64 ds64DataSize = 0;

        // Starts past the 12 bytes of container id, size and form type. Each step needs a whole
        // 8-byte chunk header, so `body` never lies beyond the end of the file and `present` can't
        // be negative.
        for (juce::int64 pos = 12; pos + 8 <= fileSize;)
        {
            juce::uint8 chunk[8];
            if (! in.setPosition (pos) || in.read (chunk, 8) != 8)
                return {};
            const juce::uint64 size = bigEndian ? be32 (chunk + 4) : le32 (chunk + 4);
            const auto body = pos + 8;

            if (rf64 && std::memcmp (chunk, "ds64", 4) == 0)
            {
                // ds64 opens with two 64-bit sizes, the RIFF size and then the data size, hence
                // the offset of 8. It precedes the data chunk, so the value is known by the time
                // that chunk is reached.
                juce::uint8 sizes[16];
                if (in.read (sizes, 16) == 16)
                    ds64DataSize = le64 (sizes + 8);
            }
            if (std::memcmp (chunk, bigEndian ? "SSND" : "data", 4) == 0)
            {
                // In RF64 a 32-bit size of all ones is a marker that the real size is in ds64; any
                // other value is taken as it stands.
                const auto declared = (rf64 && size == 0xffffffffu) ? ds64DataSize : size;
                return DataSpan { (juce::int64) declared, fileSize - body };
            }
            // Chunks are padded to an even length and the pad byte is not part of the size: a body
            // of 5 bytes advances by 6. A 16-byte chunk at 12 puts the next at 12 + 8 + 16 = 36.
            // The sum is done in 64 bits, so a size near 4 GB can't wrap and send the walk
            // backwards.
            pos = body + (juce::int64) (size + (size & 1));
        }
        return {};
    }

    // libFLAC decodes to the end; fewer samples than STREAMINFO promises means the file was cut.
    struct FlacCount
    {
        FLAC__uint64 promised = 0, decoded = 0;
    };

    // Decodes the whole file and discards the audio, so the cost grows with its length. An empty
    // result means the decoder could not be created or opened, which the caller doesn't treat as
    // truncation.
    std::optional<FlacCount> countFlacSamples (const juce::File& file)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return {};
        FlacCount count;
        // This setting is accepted only before the decoder is initialised. The sum isn't needed
        // for a count.
        FLAC__stream_decoder_set_md5_checking (decoder, false);

        // The callbacks capture nothing, so they convert to the plain function pointers libFLAC
        // takes; their shared state arrives through `data`, which points at `count`. A block size
        // is per channel, the same unit as STREAMINFO's total.
        auto onWrite = [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            static_cast<FlacCount*> (data)->decoded += frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        auto onMetadata = [] (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data)
        {
            if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
                static_cast<FlacCount*> (data)->promised = m->data.stream_info.total_samples;
        };
        // Errors need no handling here: audio that is lost shows up as a lower decoded count.
        auto onError = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

        std::optional<FlacCount> result;
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), onWrite, onMetadata, onError, &count)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            result = count;
            FLAC__stream_decoder_finish (decoder);
        }
        FLAC__stream_decoder_delete (decoder);
        return result;
    }

    juce::String seconds (double s) { return juce::String (s, 2) + " s"; }

    // Returns a message if the file holds less audio than its header claims, or an empty string if
    // it doesn't or if that can't be told. FLAC is compressed, so its bytes say nothing about
    // length and it must be decoded; WAV and AIFF compare byte counts.
    juce::String truncationProblem (const juce::File& file, const juce::String& name, const juce::AudioFormatReader& reader)
    {
        const auto format = reader.getFormatName();
        const auto rate = reader.sampleRate;
        if (format.containsIgnoreCase ("flac"))
        {
            const auto count = countFlacSamples (file);
            // A STREAMINFO total of 0 means the length is unknown, so there is no promise to
            // compare with.
            if (count && count->promised > 0 && count->decoded < count->promised)
                return name + " is truncated: its header promises " + seconds ((double) count->promised / rate)
                       + " of audio but only " + seconds ((double) count->decoded / rate) + " decode";
            return {};
        }

        const bool aiff = format.containsIgnoreCase ("aiff");
        if (! aiff && ! format.containsIgnoreCase ("wav"))
            return {};
        const auto span = audioChunkSpan (file, aiff);
        // Converts bytes to time for the message. 24-bit stereo takes 2 * 24 / 8 = 6 bytes a
        // frame, so at 48 kHz 288000 declared bytes read as 1.00 s and 144000 present as 0.50 s.
        const auto bytesPerFrame = (double) reader.numChannels * reader.bitsPerSample / 8.0;
        if (span && span->declared > span->present && bytesPerFrame > 0)
            return name + " is truncated: its header promises " + seconds ((double) span->declared / bytesPerFrame / rate)
                   + " of audio but the file holds " + seconds ((double) std::max<juce::int64> (0, span->present) / bytesPerFrame / rate);
        return {};
    }

    juce::String extensionOf (const juce::File& f) { return f.getFileExtension().toLowerCase(); }

    // Integer samples scale by 2^(bits-1) - 1, so full scale maps to the largest code in both directions.
    template <int Bytes>
    void putInteger (char* dest, float x)
    {
        // For two bytes the scale is 32767: 0.5 gives 16383.5, rounded to 16384 and stored as 00
        // 40, low byte first. Clamping comes before scaling, so a sample beyond full scale sticks
        // at the limit instead of wrapping to the other sign.
        constexpr double scale = (double) ((1LL << (Bytes * 8 - 1)) - 1);
        const auto v = (juce::int32) std::lround (juce::jlimit (-1.0, 1.0, (double) x) * scale);
        for (int b = 0; b < Bytes; ++b)
            dest[b] = (char) ((v >> (8 * b)) & 0xff);
    }

    // Stores the bits unclamped, so peaks above full scale survive in float output. The copies
    // through memcpy avoid aliasing and alignment trouble, as `dest` may sit at any byte.
    void putFloat (char* dest, float x)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &x, 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (dest, &bits, 4);
    }

    // WAV as sox and libsndfile expect it: plain PCM for 16 and 24 bits; for float, format 3 with the
    // two-byte extension size and the fact chunk that non-PCM data needs.
    bool writeWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
    {
        const bool isFloat = bits == 32;
        const int channels = audio.getNumChannels();
        const int frames = audio.getNumSamples();
        const int bytesPerSample = bits / 8;
        const int blockAlign = channels * bytesPerSample;
        const auto dataBytes = (juce::uint64) frames * (juce::uint64) blockAlign;
        const juce::uint32 fmtBytes = isFloat ? 18 : 16;
        const juce::uint32 factBytes = isFloat ? 12 : 0;
        // Counts everything after the RIFF size field, including the pad byte. One 24-bit mono
        // frame gives 4 + 24 + 0 + 8 + 3 + 1 = 40. The sum is 64-bit so that an oversized file is
        // caught below, before a byte is written.
        const auto riffBytes = 4 + (8 + fmtBytes) + factBytes + 8 + dataBytes + (dataBytes & 1);
        if (riffBytes > 0xffffffffu)
            return false;
        const auto rate = (juce::uint32) std::lround (sampleRate);

        bool ok = out.write ("RIFF", 4) && out.writeInt ((int) riffBytes) && out.write ("WAVE", 4)
                  && out.write ("fmt ", 4) && out.writeInt ((int) fmtBytes)
                  && out.writeShort (isFloat ? 3 : 1) && out.writeShort ((short) channels) && out.writeInt ((int) rate)
                  && out.writeInt ((int) (rate * (juce::uint32) blockAlign)) && out.writeShort ((short) blockAlign)
                  && out.writeShort ((short) bits);
        if (isFloat)
            ok = ok && out.writeShort (0) && out.write ("fact", 4) && out.writeInt (4) && out.writeInt (frames);
        ok = ok && out.write ("data", 4) && out.writeInt ((int) dataBytes);

        // Interleaves 4096 frames at a time, so memory stays small whatever the length: 24576
        // bytes for 24-bit stereo.
        std::vector<char> chunk ((size_t) blockAlign * 4096);
        for (int start = 0; ok && start < frames; start += 4096)
        {
            const int n = std::min (4096, frames - start);
            char* p = chunk.data();
            for (int i = start; i < start + n; ++i)
                for (int ch = 0; ch < channels; ++ch, p += bytesPerSample)
                {
                    const float x = audio.getSample (ch, i);
                    if (isFloat)
                        putFloat (p, x);
                    else if (bits == 24)
                        putInteger<3> (p, x);
                    else
                        putInteger<2> (p, x);
                }
            // Writes just what was filled, as the last block is usually short: 5000 frames go out
            // as 4096 and then 904.
            ok = out.write (chunk.data(), (size_t) (p - chunk.data()));
        }
        // The pad byte keeps the chunk even; it is in the RIFF size but not in the data size.
        if (ok && (dataBytes & 1) != 0)
            ok = out.writeByte (0);
        return ok;
    }
} // namespace

bool isOutputExtension (const juce::File& f)
{
    const auto ext = extensionOf (f);
    return ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac";
}

juce::String checkOutputBits (const juce::File& target, int bits)
{
    if (bits == 32 && extensionOf (target) != ".wav")
        return "32-bit float output needs a .wav file; AIFF and FLAC take --bits 16 or 24";
    return {};
}

int defaultOutputBits (const juce::File& target, int inputBits, bool inputIsFloat)
{
    // Picks the smallest depth that holds the input: 8-bit gives 16, 20-bit gives 24, and float or
    // 32-bit integer gives 32. Where the target's format can't take 32, as with a float input and
    // a .flac target, the result falls back to 24.
    const int bits = (inputIsFloat || inputBits > 24) ? 32 : (inputBits > 16 ? 24 : 16);
    return checkOutputBits (target, bits).isEmpty() ? bits : 24;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    // stat follows symbolic links, and device plus inode identify a file whatever its name. A name
    // that can't be looked up, such as an output not yet created, counts as different.
    struct stat sa {}, sb {};
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String readAudioFile (const juce::File& file, const juce::String& shownName, InputAudio& result)
{
    const auto name = quoted (shownName);
    if (file.isDirectory())
        return "input " + name + " is a folder";
    if (! file.existsAsFile())
        return "input " + name + " does not exist";
    if (file.getSize() == 0)
        return "input " + name + " is empty";

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new juce::FlacAudioFormat(), false); // not among the shared code's basic formats
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return "cannot read " + name + ": not a WAV, AIFF or FLAC file";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return name + " has " + juce::String (reader->numChannels) + " channels; Orvel takes 1 or 2";
    // Written as a negated range so that a NaN rate, which fails every comparison, is refused too.
    if (! (reader->sampleRate >= kMinRate && reader->sampleRate <= kMaxRate))
        return name + " has a sample rate of " + juce::String (reader->sampleRate) + " Hz; Orvel takes 8 to 768 kHz";
    if (reader->lengthInSamples <= 0)
        return name + " is empty: it holds no audio";
    // Must come before the read, which would pass the missing part off as silence.
    if (const auto problem = truncationProblem (file, name, *reader); problem.isNotEmpty())
        return problem;
    // The limit counts frames, not time: at 96 kHz it is half an hour. It also keeps the length
    // within the int that setSize takes below.
    if (reader->lengthInSamples > kMaxFrames)
        return name + " has " + juce::String (reader->lengthInSamples) + " frames; the limit is "
               + juce::String (kMaxFrames) + " (an hour at 48 kHz)";

    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&result.samples, 0, result.samples.getNumSamples(), 0, true, true))
        return "reading " + name + " failed";
    return {};
}

juce::String writeAudioFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    const auto name = quoted (target.getFullPathName());
    // Sits beside the target and is deleted on an early return, so a failed write leaves an
    // existing target as it was.
    juce::TemporaryFile temp (target);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
            return "cannot write " + name;

        if (extensionOf (target) == ".wav")
        {
            if (! writeWav (*stream, audio, sampleRate, bits))
                return "writing " + name + " failed";
        }
        else
        {
            std::unique_ptr<juce::AudioFormat> format;
            if (extensionOf (target) == ".flac")
                format = std::make_unique<juce::FlacAudioFormat>();
            else
                format = std::make_unique<juce::AiffAudioFormat>();
            std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                                      (unsigned int) audio.getNumChannels(),
                                                                                      bits, {}, 0));
            // With no writer made, `stream` still owns the file, so ownership is given up only
            // after this test.
            if (writer == nullptr)
                return "cannot encode " + juce::String (audio.getNumChannels()) + " channels of " + juce::String (bits)
                       + "-bit audio at " + juce::String (sampleRate) + " Hz as " + format->getFormatName();
            stream.release(); // the writer owns the stream now
            if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
                return "writing " + name + " failed";
        }
    }
    // The block above has to end first: that destroys the writer and the stream, which finishes
    // and closes the file before it takes the target's place.
    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot replace " + name;
    return {};
}
} // namespace orvel::render
