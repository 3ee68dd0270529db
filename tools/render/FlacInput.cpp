#include "FlacInput.h"
#include "InputLimits.h"

#include <FLAC/stream_decoder.h>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace orvel::render
{
namespace
{
    struct Decoding
    {
        FLAC__StreamDecoder* decoder = nullptr;
        unsigned channels = 0, bits = 0;
        double rate = 0.0;
        FLAC__uint64 promised = 0; // 0: a stream written without its length
        int streamInfos = 0;
        // Decoded frames not yet handed on: left-justified 32-bit codes, per channel. Sized from the
        // largest frame FLAC allows and the largest request, never from the header's length.
        std::vector<std::vector<int>> pending;
        int pendingStart = 0, pendingEnd = 0;
        juce::int64 decoded = 0;
        FLAC__uint64 endOfLastFrame = 0;
        std::optional<FLAC__StreamDecoderErrorStatus> error;
        juce::int64 errorAt = 0;
        // The first frame whose layout is not the header's: its channels, bits and rate, and where it is.
        // Only numbers here: the callback runs inside libFLAC, where nothing may throw.
        bool disagrees = false;
        unsigned frameChannels = 0, frameBits = 0, frameRate = 0;
        juce::int64 disagreesAt = 0;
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

        const int n = (int) h.blocksize;
        if (d.pendingStart > 0)
        {
            for (auto& channel : d.pending)
                std::copy (channel.begin() + d.pendingStart, channel.begin() + d.pendingEnd, channel.begin());
            d.pendingEnd -= d.pendingStart;
            d.pendingStart = 0;
        }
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
    bool isTrailingTag (const juce::File& file, juce::int64 from)
    {
        const auto size = file.getSize();
        if (size - from != 128)
            return false;
        juce::FileInputStream in (file);
        char tag[3] {};
        return in.openedOk() && in.setPosition (from) && in.read (tag, 3) == 3 && std::equal (tag, tag + 3, "TAG");
    }

    struct DecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
    };

    class FlacInput final : public AudioInput
    {
    public:
        FlacInput (std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> dec, std::unique_ptr<Decoding> state,
                   const juce::File& f, const juce::String& shownName)
            : decoder (std::move (dec)), d (std::move (state)), file (f), name (shownName)
        {
            channels = (int) d->channels;
            sampleRate = d->rate;
            bitsPerSample = (int) d->bits;
            promisedFrames = d->promised > 0 ? (juce::int64) d->promised : -1;
        }

        int read (juce::AudioBuffer<float>& dest, int frames) override
        {
            if (d->pending[0].size() < (size_t) (frames + kMaxFlacFrame))
                for (auto& channel : d->pending)
                    channel.resize ((size_t) (frames + kMaxFlacFrame));
            while (! ended && d->pendingEnd - d->pendingStart < frames)
            {
                const auto state = FLAC__stream_decoder_get_state (decoder.get());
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

        juce::String verdict()
        {
            auto at = [this] (juce::int64 frames) { return juce::String ((double) frames / d->rate, 2) + " s"; };
            if (d->disagrees)
            {
                auto layout = [] (unsigned ch, unsigned bits, double rate)
                { return juce::String (ch) + " ch, " + juce::String (bits) + "-bit, " + juce::String (rate) + " Hz"; };
                return name + " is damaged: a FLAC frame at " + at (d->disagreesAt) + " is "
                       + layout (d->frameChannels, d->frameBits, d->frameRate) + " but its header says "
                       + layout (d->channels, d->bits, d->rate);
            }
            // Bytes after the last promised frame, with all the audio there (its MD5 is still checked below).
            const bool complete = d->promised > 0 && (juce::uint64) d->decoded >= d->promised;
            if (complete && d->error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && d->errorAt == d->decoded)
                d->error.reset();
            // A stream cut inside a frame loses sync at its end with nothing decoding after: that is a cut, not damage.
            const bool lostAtTheEnd = d->error && *d->error != FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH
                                      && d->decoded == d->errorAt;
            const bool bytesLeftOver = (juce::int64) d->endOfLastFrame < file.getSize()
                                       && ! isTrailingTag (file, (juce::int64) d->endOfLastFrame);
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
        juce::File file;
        juce::String name;
        bool ended = false;
    };
} // namespace

juce::String openFlac (const juce::File& file, const juce::String& name, std::unique_ptr<AudioInput>& result)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return "cannot start a FLAC decoder for " + name;
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    auto d = std::make_unique<Decoding>();
    d->decoder = decoder.get();
    if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), onWrite, onMetadata, onError, d.get())
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return "cannot read " + name + ": libFLAC cannot open it";

    auto stop = [&decoder] (const juce::String& message)
    {
        FLAC__stream_decoder_finish (decoder.get());
        return message;
    };
    if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) || d->channels == 0)
        return stop (name + " is damaged: " + (d->error ? describe (*d->error, "its start") : juce::String ("its FLAC header cannot be read")));
    if (d->streamInfos > 1)
        return stop (name + " is damaged: it has " + juce::String (d->streamInfos) + " STREAMINFO blocks, where FLAC allows one");
    if (const auto problem = checkInputShape (name, (int) d->channels, d->rate); problem.isNotEmpty())
        return stop (problem);

    FLAC__stream_decoder_get_decode_position (decoder.get(), &d->endOfLastFrame);
    d->pending.resize (d->channels);
    result = std::make_unique<FlacInput> (std::move (decoder), std::move (d), file, name);
    return {};
}
} // namespace orvel::render
