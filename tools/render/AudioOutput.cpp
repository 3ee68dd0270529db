#include "AudioOutput.h"
#include "CheckedFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvel::render
{
namespace
{
    juce::String extensionOf (const juce::File& f) { return f.getFileExtension().toLowerCase(); }

    // Integer samples scale by 2^(bits-1) - 1, so full scale maps to the largest code in both directions.
    template <int Bytes>
    void putInteger (char* dest, float x)
    {
        constexpr double scale = (double) ((1LL << (Bytes * 8 - 1)) - 1);
        const auto v = (juce::int32) std::lround (juce::jlimit (-1.0, 1.0, (double) x) * scale);
        for (int b = 0; b < Bytes; ++b)
            dest[b] = (char) ((v >> (8 * b)) & 0xff);
    }

    void putFloat (char* dest, float x)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &x, 4);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (dest, &bits, 4);
    }

    // WAV as sox and libsndfile expect it: plain PCM for integers; for float, format 3 with the
    // two-byte extension size and the fact chunk that non-PCM data needs.
    bool writeWav (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate, SampleFormat format)
    {
        const bool isFloat = format.isFloat;
        const int bits = format.bits;
        const int channels = audio.getNumChannels();
        const int frames = audio.getNumSamples();
        const int bytesPerSample = bits / 8;
        const int blockAlign = channels * bytesPerSample;
        const auto dataBytes = (juce::uint64) frames * (juce::uint64) blockAlign;
        const juce::uint32 fmtBytes = isFloat ? 18 : 16;
        const juce::uint32 factBytes = isFloat ? 12 : 0;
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
                    else if (bits == 32)
                        putInteger<4> (p, x);
                    else if (bits == 24)
                        putInteger<3> (p, x);
                    else
                        putInteger<2> (p, x);
                }
            ok = out.write (chunk.data(), (size_t) (p - chunk.data()));
        }
        if (ok && (dataBytes & 1) != 0)
            ok = out.writeByte (0);
        return ok;
    }

    juce::String why (int error) { return juce::String (std::strerror (error)); }
} // namespace

bool isOutputExtension (const juce::File& f)
{
    const auto ext = extensionOf (f);
    return ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac";
}

juce::String checkOutputFormat (const juce::File& target, SampleFormat format)
{
    if (format.bits == 32 && extensionOf (target) != ".wav")
        return format.describe() + " output needs a .wav file; AIFF and FLAC take --bits 16 or 24";
    return {};
}

SampleFormat defaultOutputFormat (const juce::File& target, int inputBits, bool inputIsFloat)
{
    const SampleFormat format = inputIsFloat ? SampleFormat { 32, true }
                                             : SampleFormat { inputBits > 24 ? 32 : (inputBits > 16 ? 24 : 16), false };
    return checkOutputFormat (target, format).isEmpty() ? format : SampleFormat { 24, false };
}

juce::String writeAudioFile (const juce::File& file, const juce::File& target, const juce::AudioBuffer<float>& audio,
                             double sampleRate, SampleFormat format)
{
    const auto name = "'" + target.getFullPathName() + "'";
    int failure = 0;
    bool encoded = true;
    {
        auto stream = std::make_unique<CheckedFileStream> (file, failure);
        if (extensionOf (target) == ".wav")
            encoded = writeWav (*stream, audio, sampleRate, format);
        else if (failure == 0)
        {
            std::unique_ptr<juce::AudioFormat> type;
            if (extensionOf (target) == ".flac")
                type = std::make_unique<juce::FlacAudioFormat>();
            else
                type = std::make_unique<juce::AiffAudioFormat>();
            std::unique_ptr<juce::AudioFormatWriter> writer (type->createWriterFor (stream.get(), sampleRate,
                                                                                    (unsigned int) audio.getNumChannels(),
                                                                                    format.bits, {}, 0));
            if (writer == nullptr)
                return "cannot encode " + juce::String (audio.getNumChannels()) + " channels of " + juce::String (format.bits)
                       + "-bit audio at " + juce::String (sampleRate) + " Hz as " + type->getFormatName();
            stream.release(); // the writer owns the stream now, and finishes the header when it deletes it
            encoded = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }
    if (failure != 0)
        return "writing " + name + " failed: " + why (failure);
    if (! encoded)
        return "writing " + name + " failed";
    return {};
}

juce::String writeBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    int failure = 0;
    {
        CheckedFileStream stream (file, failure);
        stream.write (data.getData(), data.getSize());
    }
    return failure != 0 ? why (failure) : juce::String();
}
} // namespace orvel::render
