// Reading the renderer's input: formats told by content, every encoding and bit depth read, and damaged,
// cut or malformed files refused with a reason instead of rendering a hole or silence.
#include "AudioInput.h"
#include "RenderTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using namespace orvel::render::testing;

// Byte-built WAV pieces, so a fixture shows exactly the fault it carries.
std::string le16 (int v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }
std::string le32 (juce::uint32 v) { return le16 ((int) (v & 0xffff)) + le16 ((int) (v >> 16)); }

std::string chunk (const char* id, const std::string& body, bool pad = true)
{
    return std::string (id, 4) + le32 ((juce::uint32) body.size()) + body + (pad && body.size() % 2 != 0 ? std::string (1, '\0') : "");
}

std::string fmtChunk (int tag, int channels, int rate, int bits, int bytesPerSample)
{
    const int align = channels * bytesPerSample;
    return chunk ("fmt ", le16 (tag) + le16 (channels) + le32 ((juce::uint32) rate) + le32 ((juce::uint32) (rate * align))
                              + le16 (align) + le16 (bits));
}

std::string riff (const std::string& chunks) { return "RIFF" + le32 ((juce::uint32) (4 + chunks.size())) + "WAVE" + chunks; }

constexpr int kRate = 48000, kFrames = 24000;
constexpr double kFreq = 55.0, kAmp = 0.5;

double sineAt (int i) { return kAmp * std::sin (2.0 * juce::MathConstants<double>::pi * kFreq * i / kRate); }

// Half a second of a 55 Hz sine at half scale, as 16-bit codes; `step` keeps only codes a coarser
// converter would make (16 for 12 bits held in 16).
std::string sine16 (int step = 1)
{
    std::string s;
    for (int i = 0; i < kFrames; ++i)
        s += le16 ((int) std::lround (sineAt (i) * 32767.0 / step) * step);
    return s;
}

class RenderInput : public ScratchFolder
{
protected:
    juce::File file (const char* name) const { return dir.getChildFile (name); }

    void bytes (const char* name, const std::string& data) const
    {
        ASSERT_TRUE (file (name).replaceWithData (data.data(), data.size()));
    }

    // Runs sox in the scratch folder to make a fixture.
    void sox (const std::string& args) const
    {
        const auto command = "cd '" + dir.getFullPathName().toStdString() + "' && sox " + args + " 2>/dev/null";
        ASSERT_EQ (std::system (command.c_str()), 0) << command;
    }

    // The largest difference from the sine `sineAt` draws, over the whole file as the renderer reads it.
    double errorFromSine (const char* name, orvel::render::InputAudio& in) const
    {
        const auto error = orvel::render::readAudioFile (file (name), name, in);
        EXPECT_EQ (error, "") << name;
        // Block-coded encodings fill out their last block.
        if (error.isNotEmpty() || in.samples.getNumSamples() < kFrames)
            return 1.0;
        double worst = 0.0;
        for (int i = 0; i < kFrames; ++i)
            worst = std::max (worst, std::abs (in.samples.getSample (0, i) - sineAt (i)));
        return worst;
    }
};

TEST_F (RenderInput, RefusesDamagedCutAndMalformedFilesWithOneLineAndNoOutput)
{
    const auto pcm = fmtChunk (1, 1, kRate, 16, 2);
    const auto data = sine16();
    bytes ("odd-chunk-no-pad.wav", riff (chunk ("LIST", "abc", false) + pcm + chunk ("data", data)));
    bytes ("fmt-after-data.wav", riff (chunk ("data", data) + pcm));
    bytes ("huge-junk.wav", riff ("junk" + le32 (0x7ffffff0) + pcm + chunk ("data", data)));
    bytes ("data-4-bytes-long.wav", riff (pcm + "data" + le32 ((juce::uint32) data.size() + 4) + data));

    sox ("-n -r 44100 -c 1 whole.flac synth 2 sine 55");
    sox ("-n -r 44100 -c 1 -t flac - synth 2 sine 55 | cat > streamed.flac"); // a pipe: no length or MD5 in the header
    juce::MemoryBlock whole, streamed;
    ASSERT_TRUE (file ("whole.flac").loadFileAsData (whole));
    ASSERT_TRUE (file ("streamed.flac").loadFileAsData (streamed));
    const std::string wholeBytes ((const char*) whole.getData(), whole.getSize());
    auto flipped = wholeBytes;
    for (size_t at : { 15000u, 15001u, 15002u })
        flipped[at] = (char) (flipped[at] ^ 0x10);
    bytes ("damaged-frames.flac", flipped);
    bytes ("streamed-half.flac", std::string ((const char*) streamed.getData(), streamed.getSize() / 2));
    auto badSignature = wholeBytes;
    badSignature[26] = (char) (badSignature[26] ^ 1); // inside STREAMINFO's MD5
    bytes ("wrong-md5.flac", badSignature);

    struct Case
    {
        const char* name;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        { "odd-chunk-no-pad.wav", { "malformed", "'LIST' chunk at byte 12 has an odd size (3 bytes) but no pad byte" } },
        { "fmt-after-data.wav", { "malformed", "'fmt ' chunk comes after its audio data" } },
        { "huge-junk.wav", { "malformed", "'junk' chunk at byte 12 claims 2147483632 bytes, past the end of the file" } },
        { "data-4-bytes-long.wav", { "truncated", "promises 0.50 s (24002 sample frames) of audio but the file holds 0.50 s (24000 sample frames)" } },
        { "damaged-frames.flac", { "is damaged", "fails its CRC check" } },
        { "streamed-half.flac", { "truncated: its FLAC stream breaks off after" } },
        { "wrong-md5.flac", { "is damaged", "MD5 signature" } },
    };
    const auto out = path ("out.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = render ({ path (c.name), out });
        EXPECT_EQ (r.code, 1);
        for (const auto* text : c.says)
            EXPECT_NE (r.err.find (text), std::string::npos) << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE (juce::File (out).exists());
    }
}

TEST_F (RenderInput, TellsTheFormatByContentWhateverTheName)
{
    sox ("-n -r 48000 -c 1 -b 16 wav.flac synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 1 -b 16 -t flac flac.wav synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 1 -b 16 -t wav no-extension synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 1 -b 16 -t wav named.wave synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 1 -b 16 -t aifc named.aifc synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 1 -b 16 -t aiff aiff.wav synth 0.5 sine 55 vol 0.5");
    bytes ("text.wav", "RIFF is where this text starts, but it is no audio file");

    for (const char* name : { "wav.flac", "flac.wav", "no-extension", "named.wave", "named.aifc", "aiff.wav" })
    {
        SCOPED_TRACE (name);
        orvel::render::InputAudio in;
        EXPECT_LT (errorFromSine (name, in), 2.0 / 32767.0);
    }
    const auto r = render ({ path ("text.wav"), path ("out.wav") });
    EXPECT_EQ (r.code, 1);
    EXPECT_NE (r.err.find ("not a WAV, AIFF or FLAC file"), std::string::npos) << r.err;
}

TEST_F (RenderInput, ReadsEveryEncodingAndBitDepthInItsContainer)
{
    bytes ("12-in-16.wav", riff (fmtChunk (1, 1, kRate, 12, 2) + chunk ("data", sine16 (16))));
    {
        // AIFF lets the sound data come before COMM: big-endian codes, 48 kHz as an 80-bit float.
        auto be = [] (const std::string& le) { return std::string (le.rbegin(), le.rend()); };
        std::string codes = sine16();
        for (size_t i = 0; i + 1 < codes.size(); i += 2)
            std::swap (codes[i], codes[i + 1]);
        const auto ssnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + std::string (8, '\0') + codes;
        const auto comm = "COMM" + be (le32 (18)) + be (le16 (1)) + be (le32 (kFrames)) + be (le16 (16))
                          + std::string ("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10);
        bytes ("sound-before-comm.aiff", "FORM" + be (le32 ((juce::uint32) (4 + ssnd.size() + comm.size()))) + "AIFF" + ssnd + comm);
    }
    const char* makeSine = "synth 0.5 sine 55 vol 0.5";
    sox (std::string ("-n -r 48000 -c 1 -e floating-point -b 64 f64.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e floating-point -b 64 f64.aifc ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -b 24 -t wav - ") + makeSine + " | sox -D - -b 20 in24.wav"); // 20 bits held in 24
    sox (std::string ("-n -r 48000 -c 1 -b 8 u8.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e mu-law ulaw.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e a-law alaw.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e ima-adpcm ima.wav ") + makeSine);

    struct Case
    {
        const char* name;
        double tolerance; // what the encoding itself loses
        int bits;
        bool isFloat;
    };
    const Case cases[] = {
        { "12-in-16.wav", 1.0 / 2047.0, 16, false },
        { "sound-before-comm.aiff", 1.0 / 32767.0, 16, false },
        { "f64.wav", 1.0e-7, 64, true },
        { "f64.aifc", 1.0e-7, 64, true },
        { "in24.wav", 2.0 / 524287.0, 24, false },
        { "u8.wav", 2.0 / 127.0, 8, false },
        { "ulaw.wav", 0.02, 16, false },
        { "alaw.wav", 0.02, 16, false },
        { "ima.wav", 0.02, 16, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        orvel::render::InputAudio in;
        EXPECT_LT (errorFromSine (c.name, in), c.tolerance);
        EXPECT_EQ (in.bitsPerSample, c.bits);
        EXPECT_EQ (in.floatingPoint, c.isFloat);
        EXPECT_EQ (in.sampleRate, kRate);
    }

    // An encoding no decoder here knows is named, not called "not a WAV".
    bytes ("wma.wav", riff (fmtChunk (0x0160, 1, kRate, 16, 2) + chunk ("data", std::string (128, '\1'))));
    const auto r = render ({ path ("wma.wav"), path ("out.wav") });
    EXPECT_EQ (r.code, 1);
    EXPECT_NE (r.err.find ("encoding (format tag 0x0160) is not supported"), std::string::npos) << r.err;
}

// JUCE's readers were the renderer's first; every preset render depends on integer and float inputs
// reading to the same bits as through them.
TEST_F (RenderInput, OrdinaryFilesReadBitForBitAsJuceReadsThem)
{
    juce::AudioBuffer<float> signal (2, 5000);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    struct Case
    {
        const char* name;
        juce::AudioFormat* format;
        int bits;
    };
    const Case cases[] = {
        { "i16.wav", &wav, 16 }, { "i24.wav", &wav, 24 }, { "f32.wav", &wav, 32 },
        { "i16.aiff", &aiff, 16 }, { "i24.aiff", &aiff, 24 },
        { "i16.flac", &flac, 16 }, { "i24.flac", &flac, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NO_FATAL_FAILURE (writeWithJuce (*c.format, file (c.name), signal, 44100.0, c.bits));
        const auto expected = readFile (file (c.name)).samples;
        ASSERT_EQ (expected.getNumSamples(), signal.getNumSamples()) << "JUCE reads its own file back";

        orvel::render::InputAudio in;
        ASSERT_EQ (orvel::render::readAudioFile (file (c.name), c.name, in), "");
        ASSERT_EQ (in.samples.getNumSamples(), expected.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (in.samples.getReadPointer (ch), expected.getReadPointer (ch), sizeof (float) * (size_t) expected.getNumSamples()), 0);
    }
}

TEST_F (RenderInput, WarnsAboutNonFiniteSamplesAndKeepsTheLevelsFinite)
{
    // A quarter of the samples NaN and a quarter infinite; the rest alternate 0.5 and -0.25.
    std::string data;
    for (int i = 0; i < 1000; ++i)
        for (float x : { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -0.25f })
        {
            juce::uint32 bits;
            std::memcpy (&bits, &x, 4);
            data += le32 (bits);
        }
    bytes ("holes.wav", riff (fmtChunk (3, 1, kRate, 32, 4) + chunk ("data", data)));

    const auto r = render ({ path ("holes.wav"), path ("out.wav") });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.err.find ("holes.wav' holds 2000 non-finite samples (NaN or infinite); they render as 0"), std::string::npos)
        << r.err;
    // RMS over all 4000 samples with the bad ones as 0: sqrt ((0.25 + 0.0625) / 4).
    EXPECT_NE (r.out.find ("in:       peak -6.02 dBFS, RMS -11.07 dBFS"), std::string::npos) << r.out;
}

TEST_F (RenderInput, GivesTheSystemsReasonWhenAnInputCannotBeOpened)
{
    bytes ("locked.wav", riff (fmtChunk (1, 1, kRate, 16, 2) + chunk ("data", sine16())));
    ASSERT_EQ (chmod (path ("locked.wav").toRawUTF8(), 0), 0);
    ASSERT_EQ (symlink (path ("loop-b").toRawUTF8(), path ("loop-a").toRawUTF8()), 0);
    ASSERT_EQ (symlink (path ("loop-a").toRawUTF8(), path ("loop-b").toRawUTF8()), 0);

    auto attempt = [this] (const char* name)
    {
        orvel::render::InputAudio in;
        return orvel::render::readAudioFile (file (name), name, in).toStdString();
    };
    EXPECT_EQ (attempt ("loop-a"), "cannot read input 'loop-a': Too many levels of symbolic links");

    // Root reads a file whatever its mode, so root tries it as nobody.
    if (geteuid() != 0)
    {
        EXPECT_EQ (attempt ("locked.wav"), "cannot read input 'locked.wav': Permission denied");
        return;
    }
    const auto* nobody = getpwnam ("nobody");
    if (nobody == nullptr || seteuid (nobody->pw_uid) != 0)
        GTEST_SKIP() << "running as root without a 'nobody' to switch to, so file modes don't stop a read";
    const auto message = attempt ("locked.wav");
    ASSERT_EQ (seteuid (0), 0);
    EXPECT_EQ (message, "cannot read input 'locked.wav': Permission denied");
}
} // namespace
