/*
 * Turns blocks of float samples into a WAV, AIFF or FLAC file, the type chosen by the target's
 * extension. WAV is laid out here byte by byte, while AIFF and FLAC go through a JUCE format
 * writer fed with integer codes. Frames gather in a staging buffer, and each full chunk is checked
 * against the file type's size limit, then encoded. Errors are kept as state rather than thrown,
 * and finish() must come last, since some of them appear only when the stream is closed.
 */
#include "AudioOutput.h"
#include "CheckedFileStream.h"
#include "FileKind.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvel::render
{
namespace
{
    // Lower-cased, so "TAKE.WAV" is treated like "take.wav" in every comparison below.
    juce::String extensionOf (const juce::File& f) { return f.getFileExtension().toLowerCase(); }

    // Integer samples scale by 2^(bits-1), as the reader does, so a code read and written comes back as
    // itself. +1.0 has no code of its own: it and everything above clip to the largest.
    juce::int32 codeOf (float x, int bits)
    {
        // At 16 bits the scale is 32768: 0.5 becomes 16384, -1.0 becomes -32768 and 1.0 is clipped
        // to 32767. Double is needed at 32 bits, where the largest code, 2147483647, has no exact
        // float.
        const double scale = (double) (1LL << (bits - 1));
        return (juce::int32) std::lround (juce::jlimit (-scale, scale - 1.0, (double) x * scale));
    }

    template <int Bytes>
    void putInteger (char* dest, float x)
    {
        const auto v = codeOf (x, Bytes * 8);
        // Lowest byte first, as WAV wants whatever the host's byte order: the 24-bit code 0x010203
        // is stored as 03 02 01.
        for (int b = 0; b < Bytes; ++b)
            dest[b] = (char) ((v >> (8 * b)) & 0xff);
    }

    void putFloat (char* dest, float x)
    {
        // The bit pattern is copied unchanged, so float output keeps values beyond full scale that
        // the integer formats clip.
        juce::uint32 bits;
        std::memcpy (&bits, &x, 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (dest, &bits, 4);
    }

    constexpr int kChunk = 4096; // frames handed to the file at once
    // The largest value a 32-bit size field can hold.
    constexpr juce::uint64 kMax32 = 0xffffffffu;
    constexpr juce::uint64 kMaxAiffAudio = 0xfff00000u;

    // Interleaves `frames` frames into `dest` as WAV stores them; returns the end.
    char* encodeWav (char* dest, const juce::AudioBuffer<float>& audio, int frames, SampleFormat format)
    {
        const int bytesPerSample = format.bits / 8;
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < audio.getNumChannels(); ++ch, dest += bytesPerSample)
            {
                const float x = audio.getSample (ch, i);
                if (format.isFloat)
                    putFloat (dest, x);
                else if (format.bits == 32)
                    putInteger<4> (dest, x);
                else if (format.bits == 24)
                    putInteger<3> (dest, x);
                else
                    putInteger<2> (dest, x);
            }
        return dest;
    }

    // The header's fixed bytes ahead of the audio and, for float, the fact chunk that non-PCM data needs.
    juce::uint64 wavHeaderBytes (SampleFormat format) { return format.isFloat ? 4 + (8 + 18) + 12 + 8 : 4 + (8 + 16) + 8; }

    juce::String why (int error) { return juce::String (std::strerror (error)); }

    // FLAC through libFLAC with JUCE's encoder settings, but free to leave the streamable subset: FLAC
    // holds any rate up to 1,048,575 Hz, and the subset none above 655,350 Hz or odd ones above 65,535.
    class FlacStreamWriter final : public juce::AudioFormatWriter
    {
    public:
        FlacStreamWriter (juce::OutputStream* out, double rate, int channels, int bits)
            : AudioFormatWriter (out, "FLAC file", rate, (unsigned) channels, (unsigned) bits),
              encoder (FLAC__stream_encoder_new()), shifted ((size_t) channels)
        {
            // `ok` stays false, which isOpen() reports to create().
            if (encoder == nullptr)
                return;
            // With the subset flag on, libFLAC refuses to start at a rate outside the subset, so
            // it is set only for rates that qualify.
            FLAC__stream_encoder_set_streamable_subset (encoder, FLAC__format_sample_rate_is_subset ((unsigned) rate));
            // Mid-side coding works on a left and right pair, so it is asked for only with two
            // channels.
            FLAC__stream_encoder_set_do_mid_side_stereo (encoder, channels == 2);
            FLAC__stream_encoder_set_loose_mid_side_stereo (encoder, channels == 2);
            FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
            FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) bits);
            FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) rate);
            // Zero lets libFLAC choose the block size itself.
            FLAC__stream_encoder_set_blocksize (encoder, 0);
            FLAC__stream_encoder_set_do_escape_coding (encoder, true);
            // Comes after all the settings, which libFLAC accepts only before this call. It
            // already sends the stream's first bytes through onWrite, so `output` must be in place
            // by now, as the base constructor ensures.
            ok = FLAC__stream_encoder_init_stream (encoder, onWrite, onSeek, onTell, nullptr, this)
                 == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        }

        // The base class deletes `output` after this body has run, so the encoder has to finish
        // here, while its callbacks still have a stream to write to.
        ~FlacStreamWriter() override
        {
            // Rewrites STREAMINFO (length, MD5) through the seek callback before the stream closes.
            if (ok)
                FLAC__stream_encoder_finish (encoder);
            else
                output = nullptr; // never started: the stream stays with whoever made this writer
            if (encoder != nullptr)
                FLAC__stream_encoder_delete (encoder);
        }

        bool isOpen() const { return ok; }

        // Codes come left-justified in 32 bits, as JUCE's writers take them; libFLAC wants them at their depth.
        bool write (const int** samples, int frames) override
        {
            if (! ok)
                return false;
            // At 16 bits the shift is 16, so 0x40000000 becomes 0x4000. The samples are signed, so
            // negative ones keep their sign.
            const int shift = 32 - (int) bitsPerSample;
            for (size_t ch = 0; ch < shifted.size(); ++ch)
            {
                auto& into = shifted[ch];
                // The buffers only grow, and may be longer than this call's frames; the count
                // passed to libFLAC is what limits the read.
                if (into.size() < (size_t) frames)
                    into.resize ((size_t) frames);
                for (int i = 0; i < frames; ++i)
                    into[(size_t) i] = samples[ch][i] >> shift;
                // Taken again on each call, because a resize can move the data.
                channelPointers[ch] = into.data();
            }
            return FLAC__stream_encoder_process (encoder, channelPointers.data(), (unsigned) frames) != 0;
        }

    private:
        static FLAC__StreamEncoderWriteStatus onWrite (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                       unsigned, unsigned, void* self)
        {
            // A refused write becomes a fatal status, which makes the encoder's process call fail
            // and so write() return false.
            return static_cast<FlacStreamWriter*> (self)->output->write (buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                                           : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
        }

        static FLAC__StreamEncoderSeekStatus onSeek (const FLAC__StreamEncoder*, FLAC__uint64 at, void* self)
        {
            return static_cast<FlacStreamWriter*> (self)->output->setPosition ((juce::int64) at) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                                                                  : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }

        // libFLAC notes through this where its metadata lies, so that it can seek back there when
        // it finishes.
        static FLAC__StreamEncoderTellStatus onTell (const FLAC__StreamEncoder*, FLAC__uint64* at, void* self)
        {
            *at = (FLAC__uint64) static_cast<FlacStreamWriter*> (self)->output->getPosition();
            return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
        }

        FLAC__StreamEncoder* encoder;
        // True once the encoder has started; it also decides whether the destructor finishes the
        // stream or gives it up.
        bool ok = false;
        std::vector<std::vector<FLAC__int32>> shifted;
        // Sized from `shifted`, so it must stay declared after it: members are initialized in
        // declaration order.
        std::vector<const FLAC__int32*> channelPointers = std::vector<const FLAC__int32*> (shifted.size());
    };
} // namespace

bool isOutputExtension (const juce::File& f)
{
    const auto ext = extensionOf (f);
    return ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac";
}

juce::String checkOutputFormat (const juce::File& target, SampleFormat format)
{
    // Only the bit depth is tested, so 32-bit integer and 32-bit float are both turned away from
    // AIFF and FLAC.
    if (format.bits == 32 && extensionOf (target) != ".wav")
        return format.describe() + " output needs a .wav file; AIFF and FLAC take --bits 16 or 24";
    return {};
}

SampleFormat defaultOutputFormat (const juce::File& target, int inputBits, bool inputIsFloat)
{
    // Integer depths round up to the next one offered: 8 gives 16, 20 gives 24, and anything above
    // 24 gives 32.
    const SampleFormat format = inputIsFloat ? SampleFormat { 32, true }
                                             : SampleFormat { inputBits > 24 ? 32 : (inputBits > 16 ? 24 : 16), false };
    // A float or 32-bit input headed for AIFF or FLAC falls back to 24-bit integers.
    return checkOutputFormat (target, format).isEmpty() ? format : SampleFormat { 24, false };
}

juce::String checkOutputLength (const juce::File& target, SampleFormat format, int channels, juce::int64 frames)
{
    // A negative count passes unchecked; cast to unsigned below, it would look like an enormous
    // length.
    if (extensionOf (target) == ".flac" || frames < 0)
        return {};
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) channels * (juce::uint64) (format.bits / 8);
    // For 16-bit stereo, 36 header bytes count towards the RIFF size, so at most 4294967256 bytes
    // of audio fit: one more 4-byte frame would pass the 32-bit limit.
    const bool isWav = extensionOf (target) == ".wav";
    // WAV: the RIFF size counts the header after it, the audio and its pad byte. AIFF: JUCE's writer
    // stops short of 0xfff00000 bytes of audio, its header well within the rest.
    const bool fits = isWav ? dataBytes + (dataBytes & 1) + wavHeaderBytes (format) <= kMax32 : dataBytes < kMaxAiffAudio;
    if (fits)
        return {};
    return "the output would hold " + juce::String ((double) dataBytes / (1024.0 * 1024.0 * 1024.0), 2) + " GB of audio, more than the "
           + (isWav ? juce::String ("4 GB a WAV file holds (more needs RF64, which the renderer does not write)")
                    : juce::String ((double) kMaxAiffAudio / (1024.0 * 1024.0 * 1024.0), 2) + " GB an AIFF file holds here")
           + "; name a .flac output instead";
}

AudioWriter::AudioWriter (const juce::File& t, int channels, SampleFormat f)
    : target (t), format (f), staging (channels, kChunk)
{
}

// Closing the streams can still write to `failure`. It is declared ahead of them and so is
// destroyed after them.
AudioWriter::~AudioWriter() = default;

std::unique_ptr<AudioWriter> AudioWriter::create (int fd, const juce::File& target, double sampleRate,
                                                  int channels, SampleFormat format, juce::String& error)
{
    std::unique_ptr<AudioWriter> w (new AudioWriter (target, channels, format));
    // The writer is made first because the stream keeps a reference to its `failure`; being on the
    // heap, that field stays put when the pointer is returned.
    auto stream = std::make_unique<CheckedFileStream> (fd, w->failure);
    if (extensionOf (target) == ".wav")
    {
        // WAV as sox and libsndfile expect it: plain PCM for integers; for float, format 3 with the
        // two-byte extension size and the fact chunk. The sizes are filled in by finish().
        const int blockAlign = channels * (format.bits / 8);
        const auto rate = (juce::uint32) std::lround (sampleRate);
        auto& out = *stream;
        bool ok = out.write ("RIFF", 4);
        // The offsets of the size fields are kept so that finish() can seek back and replace the
        // zeros written here.
        w->riffSizeAt = out.getPosition();
        ok = ok && out.writeInt (0) && out.write ("WAVE", 4) && out.write ("fmt ", 4) && out.writeInt (format.isFloat ? 18 : 16)
             && out.writeShort (format.isFloat ? 3 : 1) && out.writeShort ((short) channels) && out.writeInt ((int) rate)
             && out.writeInt ((int) (rate * (juce::uint32) blockAlign)) && out.writeShort ((short) blockAlign)
             && out.writeShort ((short) format.bits);
        if (format.isFloat)
        {
            ok = ok && out.writeShort (0) && out.write ("fact", 4) && out.writeInt (4);
            // Stays at -1 for integer formats, which tells finish() that there is no fact chunk to
            // fill in.
            w->factFramesAt = out.getPosition();
            ok = ok && out.writeInt (0);
        }
        ok = ok && out.write ("data", 4);
        // Offset 40 for integers, 54 for float with its longer format chunk and fact chunk.
        w->dataSizeAt = out.getPosition();
        ok = ok && out.writeInt (0);
        // A header that failed still yields a writer; flush() then returns false and finish()
        // reports the error.
        w->encoded = ok;
        w->bytes.resize ((size_t) blockAlign * kChunk);
        w->wav = std::move (stream);
        return w;
    }
    // Neither `wav` nor `writer` is set in this case; flush() checks `failure` before it would use
    // them.
    if (w->failure != 0)
        return w; // finish() names the failure
    juce::String typeName = "FLAC file";
    if (extensionOf (target) == ".flac")
    {
        // The stream is only lent until the encoder has started. If it doesn't start, the writer's
        // destructor lets go of it and `stream` still owns it.
        auto flac = std::make_unique<FlacStreamWriter> (stream.get(), sampleRate, channels, format.bits);
        if (flac->isOpen())
            w->writer = std::move (flac);
    }
    else
    {
        juce::AiffAudioFormat aiff;
        typeName = aiff.getFormatName();
        w->writer.reset (aiff.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, format.bits, {}, 0));
    }
    if (w->writer == nullptr)
    {
        error = "cannot encode " + juce::String (channels) + " channels of " + juce::String (format.bits) + "-bit audio at "
                + juce::String (sampleRate) + " Hz as " + typeName;
        return nullptr;
    }
    stream.release(); // the writer owns the stream now, and finishes the header when it deletes it
    // Sized once for a full chunk and not resized later, since `codePointers` points into these
    // vectors.
    w->codes.assign ((size_t) channels, std::vector<int> (kChunk));
    for (auto& channel : w->codes)
        w->codePointers.push_back (channel.data());
    w->codePointers.push_back (nullptr); // JUCE's writers read up to a null
    return w;
}

bool AudioWriter::write (const juce::AudioBuffer<float>& block, int start, int count)
{
    while (count > 0)
    {
        // Takes what fits in the chunk: with 4000 frames staged and 500 to add, 96 complete the
        // chunk and are flushed, and 404 start the next.
        const int n = std::min (count, kChunk - staged);
        for (int ch = 0; ch < staging.getNumChannels(); ++ch)
            staging.copyFrom (ch, staged, block, ch, start, n);
        staged += n;
        start += n;
        count -= n;
        if (staged == kChunk && ! flush())
            return false;
    }
    return true;
}

bool AudioWriter::flush()
{
    if (staged == 0)
        return encoded && failure == 0;
    const int n = staged;
    // Cleared before the checks, so a chunk that is refused is dropped rather than tried again.
    staged = 0;
    if (! encoded || failure != 0)
        return false;
    // Tested before anything is encoded, so no chunk that would pass the limit reaches the file.
    if (const auto problem = checkOutputLength (target, format, staging.getNumChannels(), written + n); problem.isNotEmpty())
    {
        tooLong = problem;
        return encoded = false;
    }
    written += n;
    if (wav != nullptr)
    {
        const auto* end = encodeWav (bytes.data(), staging, n, format);
        return encoded = wav->write (bytes.data(), (size_t) (end - bytes.data()));
    }
    // JUCE's writers take codes left-justified in 32 bits; made here, they follow the WAV path's scale.
    const int shift = 32 - format.bits;
    for (int ch = 0; ch < staging.getNumChannels(); ++ch)
    {
        const auto* x = staging.getReadPointer (ch);
        auto* code = codes[(size_t) ch].data();
        // Shifted as unsigned, because left-shifting a negative int is not well defined in older
        // C++. At 16 bits, 0.5 gives 16384, then 0x40000000.
        for (int i = 0; i < n; ++i)
            code[i] = (int) ((juce::uint32) codeOf (x[i], format.bits) << shift);
    }
    return encoded = writer->write (codePointers.data(), n);
}

juce::String AudioWriter::finish()
{
    const auto name = quoted (target);
    // The result can be ignored: a failure stays in `encoded`, `failure` or `tooLong`, which are
    // read below.
    flush();
    if (wav != nullptr && encoded && failure == 0)
    {
        const auto dataBytes = (juce::uint64) written * (juce::uint64) staging.getNumChannels() * (juce::uint64) (format.bits / 8);
        // The pad byte counts in the RIFF size but not in the data size: three mono 24-bit frames
        // give 9 data bytes and a RIFF size of 36 + 9 + 1 = 46.
        const auto riffBytes = wavHeaderBytes (format) + dataBytes + (dataBytes & 1);
        // The pad byte goes first, while the position is still at the end of the audio; the seeks
        // then move back into the header.
        encoded = ((dataBytes & 1) == 0 || wav->writeByte (0))
                  && wav->setPosition (riffSizeAt) && wav->writeInt ((int) riffBytes)
                  && (factFramesAt < 0 || (wav->setPosition (factFramesAt) && wav->writeInt ((int) written)))
                  && wav->setPosition (dataSizeAt) && wav->writeInt ((int) dataBytes);
    }
    // Both streams must be closed before `failure` is tested, as their last writes and the sync
    // can still set it.
    wav.reset();    // syncs and closes
    writer.reset(); // completes the header, then syncs and closes
    if (tooLong.isNotEmpty())
        return "writing " + name + " stopped: " + tooLong;
    if (failure != 0)
        return "writing " + name + " failed: " + why (failure);
    // Reached when an encoder gave up without a file error, so there is no errno text to add.
    if (! encoded)
        return "writing " + name + " failed";
    return {};
}

juce::String writeBytes (int fd, const juce::MemoryBlock& data)
{
    int failure = 0;
    {
        // The inner scope closes the stream before `failure` is read, so sync and close errors are
        // included.
        CheckedFileStream stream (fd, failure);
        stream.write (data.getData(), data.getSize());
    }
    return failure != 0 ? why (failure) : juce::String();
}
} // namespace orvel::render
