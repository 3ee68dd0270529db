#include "FlacInput.h"
#include "FileKind.h"
#include "InputRead.h"
#include "InputLimits.h"

#include <FLAC/stream_decoder.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace orvel::render
{
namespace
{
    // What makes the frames a damaged stream though libFLAC decodes each of them.
    enum class FrameFault
    {
        none,
        outOfSequence, // a frame numbered for another place, or frames missing, which libFLAC fills with silence
        tooMany,       // more samples handed on at once than the pending buffer holds
        beyondPromise  // more samples than STREAMINFO's total
    };

    // How libFLAC numbers the frames it hands on. A variable-block frame carries its first sample's number.
    // A fixed-block frame carries its frame number, which libFLAC turns into a sample number with
    // STREAMINFO's block size when the smallest and largest there are equal, and takes as it is when they
    // differ: a file whose STREAMINFO gives a smaller smallest block than its frames have reads in order
    // all the same. Until a frame tells the two apart, either is in sequence.
    enum class Numbering
    {
        either,
        bySample,
        byFrame
    };

    struct Decoding
    {
        FLAC__StreamDecoder* decoder = nullptr;
        int fd = -1;
        juce::int64 streamAt = 0; // where "fLaC" is in the file; libFLAC's positions count from there
        juce::int64 position = 0; // libFLAC's read position, from streamAt
        int readError = 0;        // the errno of the first call on the input that failed

        unsigned channels = 0, bits = 0;
        double rate = 0.0;
        FLAC__uint64 promised = 0; // 0: a stream written without its length
        int streamInfos = 0;
        unsigned minBlock = 0, maxBlock = 0; // STREAMINFO's block sizes, in samples
        // Decoded frames not yet handed on: left-justified 32-bit codes, per channel. Sized from the
        // largest frame FLAC allows and the largest request, never from the header's length.
        std::vector<std::vector<int>> pending;
        int pendingStart = 0, pendingEnd = 0;
        juce::int64 decoded = 0;
        juce::int64 frames = 0; // frames handed on
        Numbering numbering = Numbering::either;
        int writesThisStep = 0;   // calls of onWrite within one process_single
        juce::int64 stepFrom = 0; // `decoded` when that step began
        FLAC__uint64 endOfLastFrame = 0;
        std::optional<FLAC__StreamDecoderErrorStatus> error;
        juce::int64 errorAt = 0;
        // The first frame whose layout is not the header's: its channels, bits and rate, and where it is.
        // Only numbers here: the callback runs inside libFLAC, where nothing may throw.
        bool disagrees = false;
        unsigned frameChannels = 0, frameBits = 0, frameRate = 0;
        juce::int64 disagreesAt = 0;
        FrameFault fault = FrameFault::none;
        juce::int64 faultAt = 0, faultNumber = -1, faultHeld = 0;
        bool faultIsFrameNumber = false; // faultNumber counts frames, not samples
    };

    constexpr int kMaxFlacFrame = 65535;

    FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        const auto& h = frame->header;
        // Each frame carries its own layout; one that differs from the header would be read as noise,
        // a quiet channel or the wrong speed, so it makes the stream damaged.
        if (h.bits_per_sample != d.bits || h.channels != d.channels || h.sample_rate != (unsigned) d.rate)
        {
            d.disagrees = true;
            d.frameChannels = h.channels;
            d.frameBits = h.bits_per_sample;
            d.frameRate = h.sample_rate;
            d.disagreesAt = d.decoded;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        auto refuse = [&d] (FrameFault fault)
        {
            d.fault = fault;
            d.faultAt = d.decoded;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        };
        // libFLAC fills a gap in the frame numbers with silent frames, all within one process_single, and
        // says nothing; a frame numbered for another place would land there. Either is audio missing.
        const auto number = h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ? (juce::int64) h.number.sample_number : d.decoded;
        if (++d.writesThisStep > 1)
        {
            d.fault = FrameFault::outOfSequence;
            d.faultAt = d.stepFrom; // the first of the step was already silence standing in
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const auto frameStep = d.minBlock == d.maxBlock ? std::max<juce::int64> (1, d.minBlock) : 1;
        const bool bySample = number == d.decoded, byFrame = number == d.frames * frameStep;
        const bool inSequence = d.numbering == Numbering::bySample ? bySample
                                : d.numbering == Numbering::byFrame ? byFrame
                                                                    : bySample || byFrame;
        if (! inSequence)
        {
            d.faultIsFrameNumber = d.numbering == Numbering::byFrame;
            d.faultNumber = d.faultIsFrameNumber ? number / frameStep : number;
            return refuse (FrameFault::outOfSequence);
        }
        if (d.numbering == Numbering::either && bySample != byFrame)
            d.numbering = bySample ? Numbering::bySample : Numbering::byFrame;

        const int n = (int) h.blocksize;
        if (d.promised > 0 && (FLAC__uint64) (d.decoded + n) > d.promised)
        {
            d.faultHeld = d.decoded + n;
            return refuse (FrameFault::beyondPromise);
        }
        if (d.pendingStart > 0)
        {
            for (auto& channel : d.pending)
                std::copy (channel.begin() + d.pendingStart, channel.begin() + d.pendingEnd, channel.begin());
            d.pendingEnd -= d.pendingStart;
            d.pendingStart = 0;
        }
        // Whatever a frame claims, nothing is written past the buffer as it is sized now.
        if (d.pending.size() != d.channels || (size_t) d.pendingEnd + (size_t) n > d.pending[0].size())
            return refuse (FrameFault::tooMany);
        // Left-justified in 32 bits by the frame's own depth, then scaled as every integer input is, so
        // FLAC and WAV of one signal read the same.
        const int shift = 32 - (int) h.bits_per_sample;
        for (unsigned ch = 0; ch < d.channels; ++ch)
        {
            auto* dest = d.pending[ch].data() + d.pendingEnd;
            for (int i = 0; i < n; ++i)
                dest[i] = (int) ((juce::uint32) buffer[ch][i] << shift);
        }
        d.pendingEnd += n;
        d.decoded += n;
        ++d.frames;
        FLAC__stream_decoder_get_decode_position (d.decoder, &d.endOfLastFrame);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        if (++d.streamInfos > 1)
            return;
        d.channels = m->data.stream_info.channels;
        d.bits = m->data.stream_info.bits_per_sample;
        d.rate = m->data.stream_info.sample_rate;
        d.promised = m->data.stream_info.total_samples;
        d.minBlock = m->data.stream_info.min_blocksize;
        d.maxBlock = m->data.stream_info.max_blocksize;
    }

    void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        if (! d.error)
        {
            d.error = status;
            d.errorAt = d.decoded;
        }
    }

    // libFLAC reads the input's one descriptor, from where the stream starts; a failed read keeps its
    // errno for the message.
    FLAC__StreamDecoderReadStatus onRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        ssize_t n = 0;
        do
            n = pread (d.fd, buffer, *bytes, (off_t) (d.streamAt + d.position));
        while (n < 0 && errno == EINTR);
        if (n < 0)
        {
            if (d.readError == 0)
                d.readError = errno;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = (size_t) n;
        d.position += n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    FLAC__StreamDecoderSeekStatus onSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        static_cast<Decoding*> (data)->position = (juce::int64) offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    FLAC__StreamDecoderTellStatus onTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) static_cast<Decoding*> (data)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    FLAC__StreamDecoderLengthStatus onLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        const auto size = sizeOf (d.fd, d.readError);
        *length = (FLAC__uint64) std::max<juce::int64> (0, size - d.streamAt);
        return d.readError == 0 ? FLAC__STREAM_DECODER_LENGTH_STATUS_OK : FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    }

    // A size that can't be asked ends the stream here, and the failure is what the verdict names.
    FLAC__bool onEof (const FLAC__StreamDecoder*, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        const auto size = sizeOf (d.fd, d.readError);
        return d.readError != 0 || d.streamAt + d.position >= size;
    }

    juce::String describe (FLAC__StreamDecoderErrorStatus status, const juce::String& at)
    {
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "a FLAC frame at " + at + " fails its CRC check";
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "the FLAC stream loses sync at " + at;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "a FLAC frame header at " + at + " is corrupt";
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "its FLAC metadata is corrupt";
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "its FLAC stream uses features libFLAC cannot decode";
            default: return juce::String (FLAC__StreamDecoderErrorStatusString[status]) + " at " + at;
        }
    }

    // An ID3v1 tag some taggers append after the last frame: 128 bytes starting "TAG".
    bool isTrailingTag (int fd, juce::int64 from, int& error)
    {
        char tag[3] {};
        return sizeOf (fd, error) - from == 128 && readAt (fd, tag, 3, from, error) == 3 && std::equal (tag, tag + 3, "TAG");
    }

    struct DecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
    };

    class FlacInput final : public AudioInput
    {
    public:
        FlacInput (std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> dec, std::unique_ptr<Decoding> state, const juce::String& shownName)
            : decoder (std::move (dec)), d (std::move (state)), name (shownName)
        {
            channels = (int) d->channels;
            sampleRate = d->rate;
            bitsPerSample = (int) d->bits;
            promisedFrames = d->promised > 0 ? (juce::int64) d->promised : -1;
        }

        ~FlacInput() override
        {
            decoder.reset(); // it reads through the descriptor until it is gone
            close (d->fd);
        }

        int read (juce::AudioBuffer<float>& dest, int frames) override
        {
            if (d->pending[0].size() < (size_t) (frames + kMaxFlacFrame))
                for (auto& channel : d->pending)
                    channel.resize ((size_t) (frames + kMaxFlacFrame));
            while (! ended && d->pendingEnd - d->pendingStart < frames)
            {
                const auto state = FLAC__stream_decoder_get_state (decoder.get());
                d->writesThisStep = 0;
                d->stepFrom = d->decoded;
                if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
                    || ! FLAC__stream_decoder_process_single (decoder.get()))
                    finish();
            }
            const int n = std::min (frames, d->pendingEnd - d->pendingStart);
            for (int ch = 0; ch < channels; ++ch)
                std::copy_n (d->pending[(size_t) ch].data() + d->pendingStart, n, reinterpret_cast<int*> (dest.getWritePointer (ch)));
            d->pendingStart += n;
            integerCodesToSamples (dest, n);
            return n;
        }

    private:
        void finish()
        {
            ended = true;
            problem = verdict();
            if (problem.isNotEmpty())
                d->pendingEnd = d->pendingStart; // nothing more of a refused stream is handed on
        }

        // `earlier` is what libFLAC reported before: a frame that failed its check or was lost can be why
        // those after it are out of place, and is then the fault to name.
        juce::String frameFault (const juce::String& earlier)
        {
            auto at = [this] (juce::int64 frames) { return juce::String ((double) frames / d->rate, 2) + " s"; };
            if (earlier.isNotEmpty())
                return name + " is damaged: " + earlier;
            switch (d->fault)
            {
                case FrameFault::outOfSequence:
                {
                    auto how = "frames are missing at " + at (d->faultAt);
                    if (d->faultIsFrameNumber)
                        how = "the frame at " + at (d->faultAt) + " is numbered as frame " + juce::String (d->faultNumber) + ", where frame "
                              + juce::String (d->frames) + " belongs";
                    else if (d->faultNumber >= 0)
                        how = "the frame at " + at (d->faultAt) + " is numbered for " + at (d->faultNumber);
                    return name + " is damaged: its FLAC frames are out of sequence: " + how;
                }
                case FrameFault::beyondPromise:
                {
                    const auto spans = describeSpans ((juce::int64) d->promised, d->faultHeld, d->rate);
                    return name + " is damaged: its FLAC frames hold more audio than its header promises: at least " + spans.held
                           + " of " + spans.promised;
                }
                case FrameFault::tooMany:
                case FrameFault::none: break;
            }
            return name + " is damaged: its FLAC frames at " + at (d->faultAt) + " decode to more samples at once than a frame holds";
        }

        juce::String readFailure() const
        {
            const auto why = errnoText (d->readError);
            if (d->promised == 0)
                return "reading " + name + " failed after " + juce::String ((double) d->decoded / d->rate, 2) + " s: " + why;
            const auto spans = describeSpans ((juce::int64) d->promised, d->decoded, d->rate);
            return "reading " + name + " failed after " + spans.held + " of " + spans.promised + ": " + why;
        }

        juce::String verdict()
        {
            auto at = [this] (juce::int64 frames) { return juce::String ((double) frames / d->rate, 2) + " s"; };
            if (d->readError != 0)
                return readFailure();
            if (d->disagrees)
            {
                auto layout = [] (unsigned ch, unsigned bits, double rate)
                { return juce::String (ch) + " ch, " + juce::String (bits) + "-bit, " + juce::String (rate) + " Hz"; };
                return name + " is damaged: a FLAC frame at " + at (d->disagreesAt) + " is "
                       + layout (d->frameChannels, d->frameBits, d->frameRate) + " but its header says "
                       + layout (d->channels, d->bits, d->rate);
            }
            if (d->fault != FrameFault::none)
                return frameFault (d->error ? describe (*d->error, at (d->errorAt)) : juce::String());
            // Bytes after the last promised frame, with all the audio there (its MD5 is still checked below).
            const bool complete = d->promised > 0 && (juce::uint64) d->decoded >= d->promised;
            if (complete && d->error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && d->errorAt == d->decoded)
                d->error.reset();
            // A stream cut inside a frame loses sync at its end with nothing decoding after: that is a cut, not damage.
            const bool lostAtTheEnd = d->error && *d->error != FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH
                                      && d->decoded == d->errorAt;
            const auto lastFrameEnds = d->streamAt + (juce::int64) d->endOfLastFrame;
            const bool bytesLeftOver = lastFrameEnds < sizeOf (d->fd, d->readError)
                                       && ! isTrailingTag (d->fd, lastFrameEnds, d->readError);
            if (d->readError != 0)
                return readFailure();
            const bool brokeOff = ! complete && (lostAtTheEnd || (! d->error && bytesLeftOver));
            if (d->promised > 0 && (juce::uint64) d->decoded < d->promised && (brokeOff || ! d->error))
            {
                const auto spans = describeSpans ((juce::int64) d->promised, d->decoded, d->rate);
                return name + " is truncated: its header promises " + spans.promised + " of audio but only " + spans.held + " decode";
            }
            if (brokeOff)
                return name + " is truncated: its FLAC stream breaks off after " + at (d->decoded) + " of audio";
            if (d->error)
                return name + " is damaged: " + describe (*d->error, at (d->errorAt));
            if (const auto state = FLAC__stream_decoder_get_state (decoder.get()); state != FLAC__STREAM_DECODER_END_OF_STREAM)
                return "decoding " + name + " failed: " + FLAC__StreamDecoderStateString[state];
            if (d->decoded == 0)
                return name + " is empty: it holds no audio";
            if (! FLAC__stream_decoder_finish (decoder.get()))
                return name + " is damaged: its audio does not match the MD5 signature in its header";
            return {};
        }

        std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder;
        std::unique_ptr<Decoding> d; // where the callbacks write: it must not move
        juce::String name;
        bool ended = false;
    };
} // namespace

juce::String openFlac (int fd, juce::int64 streamAt, const juce::String& name, std::unique_ptr<AudioInput>& result)
{
    auto d = std::make_unique<Decoding>();
    d->fd = fd;
    d->streamAt = streamAt;
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    auto stop = [&decoder, fd] (const juce::String& message)
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_finish (decoder.get());
        close (fd);
        return message;
    };
    if (decoder == nullptr)
        return stop ("cannot start a FLAC decoder for " + name);
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    d->decoder = decoder.get();
    if (FLAC__stream_decoder_init_stream (decoder.get(), onRead, onSeek, onTell, onLength, onEof, onWrite, onMetadata, onError, d.get())
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return stop ("cannot read " + name + ": libFLAC cannot open it");

    const bool metadataRead = FLAC__stream_decoder_process_until_end_of_metadata (decoder.get());
    if (d->readError != 0)
        return stop ("cannot read input " + name + ": " + errnoText (d->readError));
    if (! metadataRead || d->channels == 0)
        return stop (name + " is damaged: " + (d->error ? describe (*d->error, "its start") : juce::String ("its FLAC header cannot be read")));
    if (d->streamInfos > 1)
        return stop (name + " is damaged: it has " + juce::String (d->streamInfos) + " STREAMINFO blocks, where FLAC allows one");
    if (const auto problem = checkInputShape (name, (int) d->channels, d->rate); problem.isNotEmpty())
        return stop (problem);

    FLAC__stream_decoder_get_decode_position (decoder.get(), &d->endOfLastFrame);
    d->pending.resize (d->channels);
    result = std::make_unique<FlacInput> (std::move (decoder), std::move (d), name);
    return {};
}
} // namespace orvel::render
