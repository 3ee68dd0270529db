#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvel::render
{
namespace
{
    juce::String quoted (const juce::String& s) { return "'" + s + "'"; }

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
    const int bits = (inputIsFloat || inputBits > 24) ? 32 : (inputBits > 16 ? 24 : 16);
    return checkOutputBits (target, bits).isEmpty() ? bits : 24;
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::String writeAudioFile (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    const auto name = quoted (target.getFullPathName());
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
            if (writer == nullptr)
                return "cannot encode " + juce::String (audio.getNumChannels()) + " channels of " + juce::String (bits)
                       + "-bit audio at " + juce::String (sampleRate) + " Hz as " + format->getFormatName();
            stream.release(); // the writer owns the stream now
            if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
                return "writing " + name + " failed";
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot replace " + name;
    return {};
}
} // namespace orvel::render
