#include "FlacInput.h"
#include "InputLimits.h"

#include <FLAC/stream_decoder.h>
#include <algorithm>
#include <memory>
#include <optional>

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
        juce::AudioBuffer<float>* out = nullptr;
        juce::int64 decoded = 0, capacity = 0;
        FLAC__uint64 endOfLastFrame = 0;
        std::optional<FLAC__StreamDecoderErrorStatus> error;
        juce::int64 errorAt = 0;
        bool tooLong = false;
    };

    FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        const auto n = (juce::int64) frame->header.blocksize;
        if (d.decoded + n > kMaxInputFrames)
        {
            d.tooLong = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (d.decoded + n > d.capacity)
        {
            d.capacity = std::max (d.decoded + n, std::min (d.capacity * 2, kMaxInputFrames));
            d.out->setSize ((int) d.channels, (int) d.capacity, true, false, true);
        }
        // Left-justified in 32 bits, then scaled as every integer input is, so FLAC and WAV of one
        // signal read the same.
        const int shift = 32 - (int) d.bits;
        for (unsigned ch = 0; ch < d.channels && ch < frame->header.channels; ++ch)
        {
            auto* dest = reinterpret_cast<int*> (d.out->getWritePointer ((int) ch, (int) d.decoded));
            for (juce::int64 i = 0; i < n; ++i)
                dest[i] = (int) ((juce::uint32) buffer[ch][i] << shift);
        }
        d.decoded += n;
        FLAC__stream_decoder_get_decode_position (d.decoder, &d.endOfLastFrame);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data)
    {
        auto& d = *static_cast<Decoding*> (data);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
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
} // namespace

juce::String readFlac (const juce::File& file, const juce::String& name, InputAudio& result)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder (FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return "cannot start a FLAC decoder for " + name;
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    Decoding d;
    d.decoder = decoder.get();
    d.out = &result.samples;
    if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), onWrite, onMetadata, onError, &d)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return "cannot read " + name + ": libFLAC cannot open it";

    auto stop = [&decoder] (const juce::String& message)
    {
        FLAC__stream_decoder_finish (decoder.get());
        return message;
    };
    auto at = [&d] (juce::int64 frames) { return juce::String ((double) frames / d.rate, 2) + " s"; };

    if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder.get()) || d.channels == 0)
        return stop (name + " is damaged: " + (d.error ? describe (*d.error, "its start") : juce::String ("its FLAC header cannot be read")));
    if (const auto problem = checkInputShape (name, (int) d.channels, d.rate, (juce::int64) d.promised); problem.isNotEmpty())
        return stop (problem);

    FLAC__stream_decoder_get_decode_position (decoder.get(), &d.endOfLastFrame);
    d.capacity = (juce::int64) d.promised;
    result.samples.setSize ((int) d.channels, (int) d.capacity);
    FLAC__stream_decoder_process_until_end_of_stream (decoder.get());

    if (d.tooLong)
        return stop (checkInputShape (name, (int) d.channels, d.rate, kMaxInputFrames + 1));
    // Bytes after the last promised frame, with all the audio there (its MD5 is still checked below).
    const bool complete = d.promised > 0 && (juce::uint64) d.decoded >= d.promised;
    if (complete && d.error == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && d.errorAt == d.decoded)
        d.error.reset();
    // A stream cut inside a frame loses sync at its end with nothing decoding after: that is a cut, not damage.
    const bool lostAtTheEnd = d.error && *d.error != FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH && d.decoded == d.errorAt;
    const bool bytesLeftOver = (juce::int64) d.endOfLastFrame < file.getSize() && ! isTrailingTag (file, (juce::int64) d.endOfLastFrame);
    const bool brokeOff = ! complete && (lostAtTheEnd || (! d.error && bytesLeftOver));
    if (d.promised > 0 && (juce::uint64) d.decoded < d.promised && (brokeOff || ! d.error))
    {
        const auto spans = describeSpans ((juce::int64) d.promised, d.decoded, d.rate);
        return stop (name + " is truncated: its header promises " + spans.promised + " of audio but only " + spans.held + " decode");
    }
    if (brokeOff)
        return stop (name + " is truncated: its FLAC stream breaks off after " + at (d.decoded) + " of audio");
    if (d.error)
        return stop (name + " is damaged: " + describe (*d.error, at (d.errorAt)));
    if (const auto state = FLAC__stream_decoder_get_state (decoder.get()); state != FLAC__STREAM_DECODER_END_OF_STREAM)
        return stop ("decoding " + name + " failed: " + FLAC__StreamDecoderStateString[state]);
    if (d.decoded == 0)
        return stop (name + " is empty: it holds no audio");
    if (! FLAC__stream_decoder_finish (decoder.get()))
        return name + " is damaged: its audio does not match the MD5 signature in its header";

    result.samples.setSize ((int) d.channels, (int) d.decoded, true, false, true);
    integerCodesToSamples (result.samples);
    result.sampleRate = d.rate;
    result.bitsPerSample = (int) d.bits;
    result.floatingPoint = false;
    return {};
}
} // namespace orvel::render
