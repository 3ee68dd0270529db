// Reading the renderer's input: formats told by content, every encoding and bit depth read, and damaged,
// cut or malformed files refused with a reason instead of rendering a hole or silence.
#include "AudioInput.h"
#include "AudioOutput.h"
#include "RenderTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

std::string be (const std::string& le) { return std::string (le.rbegin(), le.rend()); }

// 48 kHz as AIFF's 80-bit float, and the same with its sign bit set.
const std::string rate48k ("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10);
const std::string rateMinus48k ("\xc0\x0e\xbb\x80\0\0\0\0\0\0", 10);

// An AIFF whose COMM chunk says `channels`, `frames` and `rate`, holding `codes` (big-endian 16-bit).
std::string aiff (int channels, juce::uint32 frames, const std::string& rate, const std::string& codes)
{
    const auto comm = "COMM" + be (le32 (18)) + be (le16 (channels)) + be (le32 (frames)) + be (le16 (16)) + rate;
    const auto ssnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + std::string (8, '\0') + codes;
    return "FORM" + be (le32 ((juce::uint32) (4 + comm.size() + ssnd.size()))) + "AIFF" + comm + ssnd;
}

// A FLAC file with its STREAMINFO's rate, channels and bit depth replaced (the block comes first, as FLAC
// requires; the fields start at byte 18).
std::string withStreamInfo (std::string flac, juce::uint64 rate, juce::uint64 channels, juce::uint64 bits)
{
    juce::uint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | (juce::uint8) flac[(size_t) (18 + i)];
    const juce::uint64 total = v & ((1ull << 36) - 1);
    v = rate << 44 | (channels - 1) << 41 | (bits - 1) << 36 | total;
    for (int i = 7; i >= 0; --i, v >>= 8)
        flac[(size_t) (18 + i)] = (char) (v & 0xff);
    return flac;
}

// A FLAC file with STREAMINFO's smallest and largest block sizes (its first two fields, from byte 8) replaced.
std::string withBlockSizes (std::string flac, int smallest, int largest)
{
    for (const auto& [at, size] : { std::pair { 8, smallest }, std::pair { 10, largest } })
    {
        flac[(size_t) at] = (char) ((size >> 8) & 0xff);
        flac[(size_t) at + 1] = (char) (size & 0xff);
    }
    return flac;
}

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

// 16-bit codes in AIFF's byte order.
std::string bigEndian16 (std::string codes)
{
    for (size_t i = 0; i + 1 < codes.size(); i += 2)
        std::swap (codes[i], codes[i + 1]);
    return codes;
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

    std::string load (const char* name) const
    {
        juce::MemoryBlock m;
        EXPECT_TRUE (file (name).loadFileAsData (m)) << name;
        return { (const char*) m.getData(), m.getSize() };
    }

    // The built program on `input`, in the scratch folder, bounded in time; its exit status (-1 for a
    // signal or a hang) and what it printed on stderr.
    std::pair<int, std::string> runBuilt (const std::string& inputName, const std::string& prefix = {}) const
    {
        const auto command = "cd '" + dir.getFullPathName().toStdString() + "' && " + prefix + " timeout 20 " + ORVEL_RENDER_COMMAND
                             + " '" + inputName + "' out.wav >/dev/null 2>err.txt";
        const int status = std::system (command.c_str());
        const auto err = file ("err.txt").loadFileAsString().toStdString();
        return { WIFEXITED (status) && WEXITSTATUS (status) != 124 ? WEXITSTATUS (status) : -1, err };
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

    // Frames that disagree with the stream's header: each frame is 16-bit mono at 44.1 kHz.
    sox ("-n -r 44100 -c 1 -b 16 sixteen.flac synth 1 sine 55");
    juce::MemoryBlock sixteen;
    ASSERT_TRUE (file ("sixteen.flac").loadFileAsData (sixteen));
    const std::string sixteenBytes ((const char*) sixteen.getData(), sixteen.getSize());
    bytes ("header-8-bit.flac", withStreamInfo (sixteenBytes, 44100, 1, 8));
    bytes ("header-24-bit.flac", withStreamInfo (sixteenBytes, 44100, 1, 24));
    bytes ("header-stereo.flac", withStreamInfo (sixteenBytes, 44100, 2, 16));
    bytes ("header-96k.flac", withStreamInfo (sixteenBytes, 96000, 1, 16));
    {
        // A second STREAMINFO after the first, which stops being the last metadata block.
        auto twice = wholeBytes.substr (0, 4) + std::string (1, (char) (wholeBytes[4] & 0x7f)) + wholeBytes.substr (5, 37)
                     + wholeBytes.substr (4);
        bytes ("two-streaminfos.flac", twice);
    }
    {
        // COMM promises 9,600 frames, but SSND holds 4,800 and says so.
        bytes ("cut.aiff", aiff (1, 9600, rate48k, bigEndian16 (sine16().substr (0, 9600))));
    }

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
        { "header-8-bit.flac", { "is damaged", "frame at 0.00 s is 1 ch, 16-bit, 44100 Hz but its header says 1 ch, 8-bit" } },
        { "header-24-bit.flac", { "is damaged", "is 1 ch, 16-bit, 44100 Hz but its header says 1 ch, 24-bit, 44100 Hz" } },
        { "header-stereo.flac", { "is damaged", "but its header says 2 ch, 16-bit, 44100 Hz" } },
        { "header-96k.flac", { "is damaged", "but its header says 1 ch, 16-bit, 96000 Hz" } },
        { "two-streaminfos.flac", { "is damaged", "it has 2 STREAMINFO blocks" } },
        { "cut.aiff", { "truncated", "promises 0.20 s of audio but the file holds 0.10 s" } },
    };
    const auto out = path ("out.wav");
    const auto before = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = render ({ path (c.name), out });
        EXPECT_EQ (r.code, 1);
        for (const auto* text : c.says)
            EXPECT_NE (r.err.find (text), std::string::npos) << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE (juce::File (out).exists());
        // A fault found late in the stream leaves no hidden file either.
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), before);
    }
}

TEST_F (RenderInput, NamesTheFaultInAHeaderRatherThanBlamingTheEncoding)
{
    const auto data = chunk ("data", sine16());
    auto fmtWith = [] (int channels, int rate, int bits, int bytes) { return fmtChunk (1, channels, rate, bits, bytes); };
    bytes ("no-channels.wav", riff (fmtWith (0, kRate, 16, 2) + data));
    bytes ("rate-0.wav", riff (fmtWith (1, 0, 16, 2) + data));
    bytes ("two-fmt.wav", riff (fmtWith (1, kRate, 16, 2) + fmtWith (2, kRate, 16, 2) + data));
    bytes ("short-fmt.wav", riff (chunk ("fmt ", fmtWith (1, kRate, 16, 2).substr (8, 10)) + data));
    bytes ("33-bit.wav", riff (fmtWith (1, kRate, 33, 5) + chunk ("data", std::string (5 * 100, '\1'))));
    bytes ("48-bit.wav", riff (fmtWith (1, kRate, 48, 6) + chunk ("data", std::string (6 * 100, '\1'))));
    bytes ("64-bit.wav", riff (fmtWith (1, kRate, 64, 8) + chunk ("data", std::string (8 * 100, '\1'))));
    const std::string codes (200, '\1');
    bytes ("no-channels.aiff", aiff (0, 100, rate48k, codes));
    bytes ("negative-rate.aiff", aiff (1, 100, rateMinus48k, codes));

    const Refusal cases[] = {
        { "no channels", { path ("no-channels.wav") }, 1, "/no-channels.wav' has 0 channels; Orvel takes 1 or 2" },
        { "rate 0", { path ("rate-0.wav") }, 1, "/rate-0.wav' has a sample rate of 0 Hz" },
        { "two fmt chunks", { path ("two-fmt.wav") }, 1, "/two-fmt.wav' is malformed: it has two 'fmt ' chunks" },
        { "10-byte fmt", { path ("short-fmt.wav") }, 1, "its 'fmt ' chunk is 10 bytes, too short for a format (16)" },
        { "33-bit integers", { path ("33-bit.wav") }, 1, "its encoding (33-bit integer PCM) is not supported" },
        { "48-bit integers", { path ("48-bit.wav") }, 1, "its encoding (48-bit integer PCM) is not supported" },
        { "64-bit integers", { path ("64-bit.wav") }, 1, "its encoding (64-bit integer PCM) is not supported" },
        { "AIFF without channels", { path ("no-channels.aiff") }, 1, "/no-channels.aiff' has 0 channels" },
        { "AIFF negative rate", { path ("negative-rate.aiff") }, 1, "/negative-rate.aiff' has a sample rate of -48000 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = render (c.args + juce::StringArray { path ("out.wav") });
        expectRefusal (r, c.code, c.says);
        EXPECT_EQ (r.err.find ("libsndfile"), std::string::npos) << r.err;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// A WAV written to a pipe can't go back to fill in its sizes: sox leaves 0x7ffff000 (whole frames below
// it), others 0 or 0xFFFFFFFF. The audio runs to the end of the file.
TEST_F (RenderInput, ReadsAWavWhoseDataSizeWasLeftOpenByAPipe)
{
    sox ("-D -n -r 48000 -c 1 -b 16 sized.wav synth 0.5 sine 55 vol 0.5");
    sox ("-D -n -r 48000 -c 1 -b 16 -t wav - synth 0.5 sine 55 vol 0.5 | cat > piped.wav");
    sox ("-D -n -r 48000 -c 2 -b 24 sized24.wav synth 0.5 sine 55 vol 0.5");
    sox ("-D -n -r 48000 -c 2 -b 24 -t wav - synth 0.5 sine 55 vol 0.5 | cat > piped24.wav");
    juce::MemoryBlock m;
    ASSERT_TRUE (file ("sized.wav").loadFileAsData (m));
    const std::string whole ((const char*) m.getData(), m.getSize());
    const auto sizeAt = whole.find ("data") + 4;
    ASSERT_NE (sizeAt, std::string::npos + 4);
    auto withSize = [&] (juce::uint32 size, const std::string& after)
    { return whole.substr (0, sizeAt) + le32 (size) + whole.substr (sizeAt + 4) + after; };
    bytes ("size-0.wav", withSize (0, ""));
    bytes ("size-ffffffff.wav", withSize (0xffffffffu, ""));
    bytes ("size-0-half-frame.wav", withSize (0, "\x7f")); // a cut last sample is left out
    bytes ("empty-then-list.wav", riff (fmtChunk (1, 1, kRate, 16, 2) + chunk ("data", "") + chunk ("LIST", "INFOabcd")));
    bytes ("size-0-nothing.wav", riff (fmtChunk (1, 1, kRate, 16, 2) + chunk ("data", "")));

    struct Case
    {
        const char* name;
        const char* sameAs;
    };
    for (const auto& c : { Case { "piped.wav", "sized.wav" }, Case { "piped24.wav", "sized24.wav" }, Case { "size-0.wav", "sized.wav" },
                           Case { "size-ffffffff.wav", "sized.wav" }, Case { "size-0-half-frame.wav", "sized.wav" } })
    {
        SCOPED_TRACE (c.name);
        orvel::render::InputAudio in, expected;
        ASSERT_EQ (orvel::render::readAudioFile (file (c.name), c.name, in), "");
        ASSERT_EQ (orvel::render::readAudioFile (file (c.sameAs), c.sameAs, expected), "");
        ASSERT_EQ (in.samples.getNumChannels(), expected.samples.getNumChannels());
        ASSERT_EQ (in.samples.getNumSamples(), expected.samples.getNumSamples());
        for (int ch = 0; ch < in.samples.getNumChannels(); ++ch)
            EXPECT_EQ (std::memcmp (in.samples.getReadPointer (ch), expected.samples.getReadPointer (ch),
                                    sizeof (float) * (size_t) in.samples.getNumSamples()), 0);
    }
    const auto r = render ({ path ("piped.wav"), path ("out.wav") });
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.out.find ("(1 ch, 48000 Hz, 0.50 s)"), std::string::npos) << r.out;

    // A data chunk that is really empty stays empty, whatever follows it.
    for (const char* name : { "empty-then-list.wav", "size-0-nothing.wav" })
        expectRefusal (render ({ path (name), path ("out.wav") }), 1, "is empty: it holds no audio");
}

// The input streams through, so its length has no limit of its own; only WAV and AIFF outputs count
// their bytes in 32 bits, and that is said before anything is rendered.
TEST_F (RenderInput, AnOutputTooLongForItsFileTypeIsRefusedBeforeRendering)
{
    sox ("-n -r 48000 -c 2 -b 24 short.flac synth 0.5 sine 55 vol 0.5");
    juce::MemoryBlock m;
    ASSERT_TRUE (file ("short.flac").loadFileAsData (m));
    const std::string flac ((const char*) m.getData(), m.getSize());
    // Seven hours promised: 24-bit stereo at 48 kHz needs 7.24 GB as WAV.
    const auto stereo24 = withStreamInfo (flac, 48000, 2, 24);
    bytes ("seven-hours.flac", withPromisedFrames (stereo24, 48000ull * 3600 * 7));

    for (const char* out : { "out.wav", "out.aiff" })
    {
        SCOPED_TRACE (out);
        expectRefusal (render ({ path ("seven-hours.flac"), path (out) }), 1, "the output would hold 6.76 GB of audio, more than the 4");
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles, "out*"), 0);
    }
    // FLAC holds it: the render starts, and finds the stream cut.
    expectRefusal (render ({ path ("seven-hours.flac"), path ("out.flac") }), 1,
                   "is truncated: its header promises 25200.00 s of audio but only 0.50 s decode");
}

// The render reads as it goes, so a file can be cut after its header was checked.
TEST_F (RenderInput, AFileCutWhileItIsReadIsRefusedWithAReason)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    const auto signal = sine (1, 48000.0, 10.0, 55.0, 0.5f);
    ASSERT_NO_FATAL_FAILURE (writeWithJuce (wav, file ("long.wav"), signal, 48000.0, 16));
    ASSERT_NO_FATAL_FAILURE (writeWithJuce (flac, file ("long.flac"), signal, 48000.0, 16));

    struct Case
    {
        const char* name;
        const char* says;
    };
    for (const auto& c : { Case { "long.wav", "reading 'long.wav' failed after 5.00 s of 10.00 s: the file ended early" },
                           Case { "long.flac", "'long.flac' is truncated: its header promises 10.00 s of audio but only" } })
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<orvel::render::AudioInput> in;
        ASSERT_EQ (orvel::render::openAudioFile (file (c.name), c.name, in), "");
        juce::AudioBuffer<float> block (1, 4800);
        ASSERT_EQ (in->read (block, 4800), 4800);
        ASSERT_EQ (truncate (path (c.name).toRawUTF8(), file (c.name).getSize() / 2), 0);
        juce::int64 total = 4800;
        for (int got = 4800; got == 4800;)
            total += got = in->read (block, 4800);
        EXPECT_LT (total, 480000);
        EXPECT_NE (in->failure().indexOf (c.says), -1) << in->failure();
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
        const auto codes = bigEndian16 (sine16());
        const auto ssnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + std::string (8, '\0') + codes;
        const auto comm = "COMM" + be (le32 (18)) + be (le16 (1)) + be (le32 (kFrames)) + be (le16 (16))
                          + rate48k;
        bytes ("sound-before-comm.aiff", "FORM" + be (le32 ((juce::uint32) (4 + ssnd.size() + comm.size()))) + "AIFF" + ssnd + comm);
    }
    {
        // RF64 and BW64 (built the same, under another name), their sizes in the ds64 chunk.
        const auto codes = sine16();
        const auto fmt = fmtChunk (1, 1, kRate, 16, 2);
        auto le64 = [] (juce::uint64 v) { return le32 ((juce::uint32) v) + le32 ((juce::uint32) (v >> 32)); };
        const auto ds64 = "ds64" + le32 (28) + le64 (4 + 36 + fmt.size() + 8 + codes.size()) + le64 (codes.size()) + le64 (kFrames) + le32 (0);
        const auto body = le32 (0xffffffffu) + "WAVE" + ds64 + fmt + "data" + le32 (0xffffffffu) + codes;
        bytes ("rf64.wav", "RF64" + body);
        bytes ("bw64.wav", "BW64" + body);
    }
    const char* makeSine = "synth 0.5 sine 55 vol 0.5";
    sox (std::string ("-n -r 48000 -c 1 -e floating-point -b 64 f64.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e floating-point -b 64 f64.aifc ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -b 24 -t wav - ") + makeSine + " | sox -D - -b 20 in24.wav"); // 20 bits held in 24
    sox (std::string ("-n -r 48000 -c 1 -b 8 u8.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e mu-law ulaw.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e a-law alaw.wav ") + makeSine);
    sox (std::string ("-n -r 48000 -c 1 -e ima-adpcm ima.wav ") + makeSine);
    // AIFF-C's ima4, which counts packets of 64 frames in COMM; sox writes none, libsndfile does.
    sox (std::string ("-n -r 48000 -c 1 -b 16 for-ima4.wav ") + makeSine);
    const auto convert = "cd '" + dir.getFullPathName().toStdString() + "' && sndfile-convert -ima-adpcm for-ima4.wav ima4.aifc";
    ASSERT_EQ (std::system (convert.c_str()), 0) << "sndfile-convert (sndfile-programs) writes ima4; tools/setup-debian.sh installs it";

    struct Case
    {
        const char* name;
        double tolerance; // what the encoding itself loses
        int bits;
        bool isFloat;
    };
    const Case cases[] = {
        { "12-in-16.wav", 1.0 / 2047.0, 16, false },
        { "rf64.wav", 1.0 / 32767.0, 16, false },
        { "bw64.wav", 1.0 / 32767.0, 16, false },
        { "sound-before-comm.aiff", 1.0 / 32767.0, 16, false },
        { "f64.wav", 1.0e-7, 64, true },
        { "f64.aifc", 1.0e-7, 64, true },
        { "in24.wav", 2.0 / 524287.0, 24, false },
        { "u8.wav", 2.0 / 127.0, 8, false },
        { "ulaw.wav", 0.02, 16, false },
        { "alaw.wav", 0.02, 16, false },
        { "ima.wav", 0.02, 16, false },
        { "ima4.aifc", 0.02, 16, false },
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

    // GSM 6.10 exists only at 8 kHz; its codec loses more than the others.
    sox ("-n -r 8000 -c 1 -e gsm-full-rate gsm.wav synth 0.5 sine 55 vol 0.5");
    {
        orvel::render::InputAudio in;
        ASSERT_EQ (orvel::render::readAudioFile (file ("gsm.wav"), "gsm.wav", in), "");
        EXPECT_EQ (in.sampleRate, 8000.0);
        EXPECT_GE (in.samples.getNumSamples(), 4000);
        const auto peak = in.samples.getMagnitude (0, 0, 4000);
        EXPECT_GT (peak, 0.35f);
        EXPECT_LT (peak, 0.7f);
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

    // Not a file that holds a header and its audio; read as one, each looked empty.
    ASSERT_EQ (mkfifo (path ("fifo").toRawUTF8(), 0600), 0);
    EXPECT_EQ (attempt ("fifo"), "input 'fifo' is not a regular file (a pipe or FIFO)");
    orvel::render::InputAudio in;
    EXPECT_EQ (orvel::render::readAudioFile (juce::File ("/dev/zero"), "/dev/zero", in),
               "input '/dev/zero' is not a regular file (a character device)");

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

std::string le64 (juce::uint64 v) { return le32 ((juce::uint32) v) + le32 ((juce::uint32) (v >> 32)); }

// AIFF's 80-bit float for a rate that need not be whole.
std::string extended (double rate)
{
    int exponent = 0;
    const double mantissa = std::frexp (rate, &exponent); // rate = mantissa * 2^exponent, mantissa in [0.5, 1)
    const auto bits = (juce::uint64) std::ldexp (mantissa, 64);
    return be (le16 (16382 + exponent)) + be (le64 (bits));
}

// An RF64 file: a ds64 chunk giving `dataSize` (or none), then `chunks`.
std::string rf64 (const std::string& chunks, juce::uint64 dataSize, bool withDs64 = true)
{
    const auto ds64 = withDs64 ? "ds64" + le32 (28) + le64 (4 + chunks.size()) + le64 (dataSize) + le64 (0) + le32 (0) : std::string();
    return "RF64" + le32 (0xffffffffu) + "WAVE" + ds64 + chunks;
}

// Layouts that no decoder should be left to guess at: each is refused with the fault it has, by the
// built program, within seconds.
TEST_F (RenderInput, NamesTheFaultOfEveryMalformedLayoutWithoutHanging)
{
    const auto pcm = fmtChunk (1, 1, kRate, 16, 2);
    const auto codes = sine16().substr (0, 9600);
    const auto list = chunk ("LIST", "INFOISFT" + le32 (12) + "orvel test\0\0");
    {
        // A ds64 size near 2^64 on a data chunk ahead of the format: adding it to the position wrapped.
        const auto stereo = fmtChunk (1, 2, kRate, 16, 2);
        bytes ("wrapping-ds64.wav", rf64 ("data" + le32 (0xffffffffu) + std::string (400, '\0') + stereo, ~(juce::uint64) 7));
    }
    bytes ("two-data.wav", riff (pcm + chunk ("data", codes) + chunk ("data", codes)));
    bytes ("rf64-without-ds64.wav", rf64 (pcm + chunk ("data", codes), 0, false));
    bytes ("rf64-open-size-without-ds64.wav", rf64 (pcm + "data" + le32 (0xffffffffu) + codes, 0, false));
    bytes ("rf64-ds64-after-data.wav", "RF64" + le32 (0xffffffffu) + "WAVE" + pcm + chunk ("data", codes)
                                           + "ds64" + le32 (28) + le64 (0) + le64 (codes.size()) + le64 (0) + le32 (0));
    bytes ("rf64-ds64-says-more.wav", rf64 (pcm + chunk ("data", codes) + list, codes.size() + list.size()));
    bytes ("empty-data-then-cut-list.wav", riff (pcm + chunk ("data", "") + "LIST" + le32 (100000) + "INFOISFT" + le32 (4) + "text"));
    {
        std::string many;
        for (int i = 0; i < 70000; ++i)
            many += chunk ("junk", "");
        bytes ("70000-chunks.wav", riff (pcm + many + chunk ("data", codes)));
    }
    bytes ("huge-fmt.wav", riff (chunk ("fmt ", pcm.substr (8) + std::string (70000, '\0')) + chunk ("data", codes)));
    {
        // COMM promises 4,800 frames; SSND holds their bytes, but its offset puts the first frame 2,000 bytes in.
        const auto comm = "COMM" + be (le32 (18)) + be (le16 (1)) + be (le32 (4800)) + be (le16 (16)) + rate48k;
        const auto ssnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + be (le32 (2000)) + be (le32 (0)) + bigEndian16 (codes);
        bytes ("ssnd-offset.aiff", "FORM" + be (le32 ((juce::uint32) (4 + comm.size() + ssnd.size()))) + "AIFF" + comm + ssnd);
        const auto pastItsEnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + be (le32 (100000)) + be (le32 (0)) + bigEndian16 (codes);
        bytes ("ssnd-offset-past-its-end.aiff", "FORM" + be (le32 ((juce::uint32) (4 + comm.size() + pastItsEnd.size()))) + "AIFF" + comm + pastItsEnd);
    }
    {
        // An AIFF-C compression type with a line break and a terminal escape in it.
        const auto comm = "COMM" + be (le32 (24)) + be (le16 (1)) + be (le32 (4800)) + be (le16 (16)) + rate48k + "\n\x1b[2" + std::string (2, '\0');
        const auto ssnd = "SSND" + be (le32 ((juce::uint32) codes.size() + 8)) + std::string (8, '\0') + codes;
        bytes ("escape.aifc", "FORM" + be (le32 ((juce::uint32) (4 + comm.size() + ssnd.size()))) + "AIFC" + comm + ssnd);
    }
    bytes ("rate-768000.4.aiff", aiff (1, 4800, extended (768000.4), bigEndian16 (codes)));
    {
        // ima4 counts packets of 64 frames (34 bytes a channel) in COMM: 74 promised, 37 held.
        const auto comm = "COMM" + be (le32 (24)) + be (le16 (1)) + be (le32 (74)) + be (le16 (16)) + rate48k + "ima4" + std::string (2, '\0');
        const auto ssnd = "SSND" + be (le32 (37 * 34 + 8)) + std::string (8, '\0') + std::string (37 * 34, '\0');
        bytes ("ima4-cut.aifc", "FORM" + be (le32 ((juce::uint32) (4 + comm.size() + ssnd.size()))) + "AIFC" + comm + ssnd);
    }
    // A companded code, 8 bits by definition, said to be wider or narrower: by its own format tag, or as
    // WAVE_FORMAT_EXTENSIBLE's sub-format.
    struct Companded
    {
        const char* name;
        int tag, bits;
        bool extensible;
    };
    for (const auto& c : { Companded { "alaw-16-bit.wav", 6, 16, true }, Companded { "mulaw-16-bit.wav", 7, 16, true },
                           Companded { "alaw-7-bit.wav", 6, 7, true }, Companded { "mulaw-4-bit.wav", 7, 4, true },
                           Companded { "alaw-4-bit-plain.wav", 6, 4, false }, Companded { "mulaw-7-bit-plain.wav", 7, 7, false } })
    {
        const auto guidTail = le16 (0) + le16 (0x10) + std::string ("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
        const int bytesPerSample = (c.bits + 7) / 8;
        const auto fmt = c.extensible ? chunk ("fmt ", le16 (0xfffe) + le16 (1) + le32 (kRate) + le32 ((juce::uint32) (bytesPerSample * kRate))
                                                           + le16 (bytesPerSample) + le16 (c.bits) + le16 (22) + le16 (c.bits) + le32 (4)
                                                           + le16 (c.tag) + guidTail)
                                      : fmtChunk (c.tag, 1, kRate, c.bits, bytesPerSample);
        bytes (c.name, riff (fmt + chunk ("data", std::string (9600, '\xd5'))));
    }

    struct Case
    {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        { "wrapping-ds64.wav", "its 'data' chunk at byte 48 claims 18446744073709551608 bytes, past the end of the file (480 bytes)" },
        { "two-data.wav", "is malformed: it has two 'data' chunks" },
        { "rf64-without-ds64.wav", "is malformed: it has no 'ds64' chunk" },
        { "rf64-open-size-without-ds64.wav", "is malformed: it has no 'ds64' chunk" },
        { "rf64-ds64-after-data.wav", "is malformed: its 'ds64' chunk comes after its audio data" },
        { "rf64-ds64-says-more.wav", "its 'ds64' chunk gives the audio data 9630 bytes but its 'data' chunk says 9600" },
        { "empty-data-then-cut-list.wav", "its 'LIST' chunk at byte 44 claims 100000 bytes, past the end of the file" },
        { "70000-chunks.wav", "is malformed: it has more than 65536 chunks" },
        { "huge-fmt.wav", "its 'fmt ' chunk is 70016 bytes, more than such a chunk holds" },
        { "ssnd-offset.aiff", "is truncated: its header promises 0.10 s of audio but the file holds 0.08 s" },
        { "ssnd-offset-past-its-end.aiff", "is truncated: its header promises 0.10 s of audio but the file holds 0.00 s" },
        { "escape.aifc", "its encoding (compression '\\x0a\\x1b[2') is not supported" },
        { "rate-768000.4.aiff", "has a sample rate of 768000.4 Hz; Orvel takes 8 to 768 kHz" },
        { "ima4-cut.aifc", "is truncated: its header promises 0.10 s of audio but the file holds 0.05 s" },
        { "alaw-16-bit.wav", "is malformed: its format gives A-law samples of 16 bits, where A-law has 8" },
        { "mulaw-16-bit.wav", "is malformed: its format gives mu-law samples of 16 bits, where mu-law has 8" },
        { "alaw-7-bit.wav", "is malformed: its format gives A-law samples of 7 bits, where A-law has 8" },
        { "mulaw-4-bit.wav", "is malformed: its format gives mu-law samples of 4 bits, where mu-law has 8" },
        { "alaw-4-bit-plain.wav", "is malformed: its format gives A-law samples of 4 bits, where A-law has 8" },
        { "mulaw-7-bit-plain.wav", "is malformed: its format gives mu-law samples of 7 bits, where mu-law has 8" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The built program, bounded: a walk that stands still would otherwise hold the test forever.
        const auto command = "cd '" + dir.getFullPathName().toStdString() + "' && timeout 20 " + ORVEL_RENDER_COMMAND + " '" + c.name
                             + "' out.wav >/dev/null 2>err.txt";
        const int status = std::system (command.c_str());
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 1) << "124 is a hang";
        const auto err = file ("err.txt").loadFileAsString().toStdString();
        EXPECT_NE (err.find (c.says), std::string::npos) << err;
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ (err.find ('\x1b'), std::string::npos) << "header bytes reach the terminal raw";
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// What decoders choke on, or read past, outside the chunks that hold the audio: metadata they parse, a
// chunk after the data. The audio reads as the same file without it.
TEST_F (RenderInput, ReadsTheAudioWhateverTheOtherChunksHold)
{
    const auto pcm = fmtChunk (1, 1, kRate, 16, 2);
    const auto codes = sine16();
    const auto list = chunk ("LIST", "INFOISFT" + le32 (12) + "orvel test\0\0");
    bytes ("plain.wav", riff (pcm + chunk ("data", codes)));
    std::string manySmall;
    for (int i = 0; i < 10000; ++i)
        manySmall += chunk ("junk", "ab");
    bytes ("10000-chunks.wav", riff (pcm + manySmall + chunk ("data", codes)));
    bytes ("1-mb-smpl.wav", riff (pcm + chunk ("smpl", std::string (1 << 20, '\0')) + chunk ("data", codes)));
    bytes ("rf64-list-after.wav", rf64 (pcm + chunk ("data", codes) + list, codes.size()));
    bytes ("rf64-open-size-list-after.wav", rf64 (pcm + "data" + le32 (0xffffffffu) + codes + list, codes.size()));
    bytes ("id3v1-after.wav", riff (pcm + chunk ("data", codes)) + "TAGSong title" + std::string (115, ' '));

    orvel::render::InputAudio expected;
    ASSERT_EQ (orvel::render::readAudioFile (file ("plain.wav"), "plain.wav", expected), "");
    for (const char* name : { "10000-chunks.wav", "1-mb-smpl.wav", "rf64-list-after.wav", "rf64-open-size-list-after.wav", "id3v1-after.wav" })
    {
        SCOPED_TRACE (name);
        orvel::render::InputAudio in;
        EXPECT_EQ (orvel::render::readAudioFile (file (name), name, in), "");
        if (in.samples.getNumSamples() != expected.samples.getNumSamples())
        {
            ADD_FAILURE() << in.samples.getNumSamples() << " frames read";
            continue;
        }
        EXPECT_EQ (std::memcmp (in.samples.getReadPointer (0), expected.samples.getReadPointer (0), sizeof (float) * (size_t) kFrames), 0);
    }
}

// A WAV streamed through a pipe can run past the placeholder in its header: sox's 0x7ffff000 is under
// 2 GB, 0xFFFFFFFF under 4. The files are sparse (a header, then a hole), so they take no disk, and only
// the length they open with is checked.
TEST_F (RenderInput, APipedWavPastItsPlaceholderSizeReadsToItsEnd)
{
    const auto pcm = fmtChunk (1, 1, kRate, 16, 2);
    struct Case
    {
        const char* name;
        juce::uint32 placeholder;
        juce::int64 fileBytes;
    };
    const Case cases[] = {
        { "sox-2.5-gb.wav", 0x7ffff000u, 2500000000 },
        { "open-2.5-gb.wav", 0xffffffffu, 2500000000 },
        { "open-5-gb.wav", 0xffffffffu, 5000000000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bytes (c.name, "RIFF" + le32 (0xffffffffu) + "WAVE" + pcm + "data" + le32 (c.placeholder) + sine16());
        ASSERT_EQ (truncate (path (c.name).toRawUTF8(), c.fileBytes), 0);
        std::unique_ptr<orvel::render::AudioInput> in;
        ASSERT_EQ (orvel::render::openAudioFile (file (c.name), c.name, in), "");
        EXPECT_EQ (in->promisedFrames, (c.fileBytes - 44) / 2);
        juce::AudioBuffer<float> block (1, kFrames);
        ASSERT_EQ (in->read (block, kFrames), kFrames);
        EXPECT_FLOAT_EQ (block.getSample (0, kFrames / 8), (float) std::lround (sineAt (kFrames / 8) * 32767.0) / 32768.0f);
        file (c.name).deleteFile();
    }

    // Past 4 GB only RF64 gives the size, and it has no big-endian form: said, rather than read short.
    bytes ("rifx-5-gb.wav", "RIFX" + be (le32 (0xffffffffu)) + "WAVE" + "fmt " + be (le32 (16)) + be (le16 (1)) + be (le16 (1))
                                + be (le32 (kRate)) + be (le32 (2 * kRate)) + be (le16 (2)) + be (le16 (16)) + "data" + be (le32 (0xffffffffu)));
    ASSERT_EQ (truncate (path ("rifx-5-gb.wav").toRawUTF8(), 5000000000), 0);
    std::unique_ptr<orvel::render::AudioInput> in;
    EXPECT_EQ (orvel::render::openAudioFile (file ("rifx-5-gb.wav"), "rifx-5-gb.wav", in),
               "cannot read 'rifx-5-gb.wav': it holds more than 4 GB of big-endian (RIFX) audio, more than its header can give a size for");
}

// Integer codes as a file holds them, through JUCE's own readers (not the renderer's), in 32-bit ints
// shifted down to the file's depth.
std::vector<std::vector<int>> codesIn (const juce::File& f)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    if (reader == nullptr || reader->usesFloatingPointData)
        return {};
    std::vector<std::vector<int>> codes (reader->numChannels, std::vector<int> ((size_t) reader->lengthInSamples));
    std::vector<int*> into;
    for (auto& channel : codes)
        into.push_back (channel.data());
    reader->read (into.data(), (int) into.size(), 0, (int) reader->lengthInSamples, false);
    for (auto& channel : codes)
        for (auto& c : channel)
            c >>= 32 - (int) reader->bitsPerSample;
    return codes;
}

// With the power off the processor passes its input through, so the whole path (read, render, write)
// must give back the codes it was given, the most negative and the most positive included.
TEST_F (RenderInput, ABypassedRenderGivesBackEveryIntegerCode)
{
    constexpr int frames = 4800;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flac;
    for (const int bits : { 16, 24 })
    {
        // Full scale both ways, the codes next to 0, then random codes over the whole range.
        const int top = (1 << (bits - 1)) - 1;
        std::vector<std::vector<int>> codes (2, std::vector<int> (frames));
        juce::Random random (bits);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                const int fixed[] = { -top - 1, top, 0, 1, -1, top - 1, -top };
                codes[(size_t) ch][(size_t) i] = i < 7 ? fixed[(i + ch) % 7] : random.nextInt ({ -top - 1, top + 1 });
            }
        std::vector<std::vector<int>> justified = codes;
        std::vector<const int*> from;
        for (auto& channel : justified)
        {
            for (auto& c : channel)
                c = (int) ((juce::uint32) c << (32 - bits));
            from.push_back (channel.data());
        }
        from.push_back (nullptr);

        for (auto* format : std::initializer_list<juce::AudioFormat*> { &wav, &aiffFormat, &flac })
        {
            const auto in = file ((juce::String (bits) + "-bit" + format->getFileExtensions()[0]).toRawUTF8());
            {
                in.deleteFile();
                auto stream = in.createOutputStream();
                ASSERT_NE (stream, nullptr);
                std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), 48000.0, 2, bits, {}, 0));
                ASSERT_NE (writer, nullptr);
                stream.release();
                ASSERT_TRUE (writer->write (from.data(), frames));
            }
            ASSERT_EQ (codesIn (in), codes) << "the fixture holds its codes";

            for (const char* outName : { "out.wav", "out.aiff", "out.flac" })
            {
                SCOPED_TRACE (in.getFileName() + " -> " + outName);
                const auto out = file (outName);
                out.deleteFile();
                const auto r = render ({ in.getFullPathName(), out.getFullPathName(), "--set", "bypass=On" });
                ASSERT_EQ (r.code, 0) << r.err;
                // The audio's frames, latency compensated, come first, then the 0.3 s tail.
                const auto back = codesIn (out);
                ASSERT_EQ (back.size(), 2u);
                ASSERT_EQ (back[0].size(), (size_t) (frames + 14400));
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    int changed = 0;
                    for (int i = 0; i < frames; ++i)
                        changed += back[ch][(size_t) i] != codes[ch][(size_t) i] ? 1 : 0;
                    EXPECT_EQ (changed, 0) << "first: " << back[ch][0] << " for " << codes[ch][0] << ", second: " << back[ch][1]
                                           << " for " << codes[ch][1];
                    EXPECT_TRUE (std::all_of (back[ch].begin() + frames, back[ch].end(), [] (int c) { return c == 0; }));
                }
            }
        }
    }
}

// The up-front length check is the writer's own limit: a WAV's RIFF size counts its header, and JUCE's
// AIFF writer stops short of 0xfff00000 bytes of audio. A file that passes must not fail at the end.
TEST_F (RenderInput, TheOutputLengthCheckStopsWhereTheWriterStops)
{
    using orvel::render::checkOutputLength;
    const orvel::render::SampleFormat i16 { 16, false }, f32 { 32, true };
    struct Case
    {
        const char* target;
        orvel::render::SampleFormat format;
        juce::int64 frames; // stereo
        bool fits;
    };
    const Case cases[] = {
        // 36 header bytes after the RIFF size, 4 bytes a frame: 1,073,741,814 frames end 3 bytes short of 2^32.
        { "o.wav", i16, 1073741814, true },
        { "o.wav", i16, 1073741815, false },
        // Float adds the extension size and the fact chunk: 50 bytes after the RIFF size, 8 a frame.
        { "o.wav", f32, 536870905, true },
        { "o.wav", f32, 536870906, false },
        { "o.aiff", i16, 0xfff00000 / 4 - 1, true },
        { "o.aiff", i16, 0xfff00000 / 4, false },
        { "o.flac", i16, (juce::int64) 1 << 40, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.target) + " " + juce::String (c.frames));
        EXPECT_EQ (checkOutputLength (file (c.target), c.format, 2, c.frames).isEmpty(), c.fits);
    }
}

// FLAC holds any rate up to 1,048,575 Hz, though its streamable subset takes none above 655,350 Hz and
// only multiples of 10 above 65,535: every rate the renderer reads can be written as FLAC.
TEST_F (RenderInput, AFlacOutputTakesEveryRateTheInputMayHave)
{
    for (const int rate : { 96001, 655351, 768000 })
    {
        SCOPED_TRACE (rate);
        std::string codes;
        for (int i = 0; i < 4800; ++i)
            codes += le16 ((int) std::lround (std::sin (i * 0.01) * 20000.0));
        bytes ("in.wav", riff (fmtChunk (1, 1, rate, 16, 2) + chunk ("data", codes)));
        file ("out.flac").deleteFile();
        const auto r = render ({ path ("in.wav"), path ("out.flac"), "--set", "bypass=On" });
        ASSERT_EQ (r.code, 0) << r.err;

        // Read back through the renderer's own reader, which checks the stream's MD5 signature too.
        orvel::render::InputAudio back;
        ASSERT_EQ (orvel::render::readAudioFile (file ("out.flac"), "out.flac", back), "");
        EXPECT_EQ (back.sampleRate, rate);
        ASSERT_EQ (back.samples.getNumSamples(), 4800 + (int) std::ceil (0.3 * rate));
        orvel::render::InputAudio in;
        ASSERT_EQ (orvel::render::readAudioFile (file ("in.wav"), "in.wav", in), "");
        EXPECT_EQ (std::memcmp (back.samples.getReadPointer (0), in.samples.getReadPointer (0), sizeof (float) * 4800), 0);
    }
}
// The frames of a FLAC stream must add up to what its header says. libFLAC fills frames missing from the
// numbering with silence, several within one step, and says nothing; the first two files were found by
// fuzzing, one of them a heap overflow. Run by the built program, as a user meets them.
TEST_F (RenderInput, FlacFramesOutOfSequenceOrBeyondTheirHeaderAreRefused)
{
    for (const char* found : { "found-flac-overflow.flac", "found-flac-more-than-streaminfo.flac" })
        ASSERT_TRUE (juce::File (juce::String (ORVEL_RENDER_CORPUS) + "/" + found).copyFileTo (file (found)));

    // Three seconds at 8 kHz in frames of 4096 (the last one shorter, and so with another header); the
    // third one cut out.
    sox ("-n -r 8000 -c 1 -b 16 frames.flac synth 3 sine 55");
    const auto whole = load ("frames.flac");
    size_t audio = 4;
    for (bool last = false; ! last && audio + 4 <= whole.size();)
    {
        last = (whole[audio] & 0x80) != 0;
        audio += 4 + (size_t) ((juce::uint8) whole[audio + 1] << 16 | (juce::uint8) whole[audio + 2] << 8 | (juce::uint8) whole[audio + 3]);
    }
    // A frame header: the sync code, the block size and rate, the layout, then its number (one byte below 128).
    auto frameAt = [&] (int number)
    {
        for (size_t i = audio; i + 5 <= whole.size(); ++i)
            if (whole.compare (i, 4, whole, audio, 4) == 0 && whole[i + 4] == (char) number)
                return i;
        return std::string::npos;
    };
    ASSERT_EQ (frameAt (0), audio);
    ASSERT_NE (frameAt (3), std::string::npos);
    bytes ("frame-missing.flac", whole.substr (0, frameAt (2)) + whole.substr (frameAt (3)));
    // Where STREAMINFO's block sizes differ, libFLAC hands on each frame's own number, in sequence or not.
    bytes ("frame-missing-numbered-by-frame.flac", withBlockSizes (load ("frame-missing.flac"), 16, 4096));

    struct Case
    {
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        { "found-flac-overflow.flac", "is damaged: its FLAC frames are out of sequence: the frame at 0.00 s is numbered for 0.22 s" },
        { "found-flac-more-than-streaminfo.flac",
          "is damaged: its FLAC frames hold more audio than its header promises: at least 0.05 s (400 sample frames) of 0.05 s (391 sample frames)" },
        { "frame-missing.flac", "is damaged: its FLAC frames are out of sequence: frames are missing at 1.02 s" },
        { "frame-missing-numbered-by-frame.flac",
          "is damaged: its FLAC frames are out of sequence: the frame at 1.02 s is numbered as frame 3, where frame 2 belongs" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto [status, err] = runBuilt (c.name);
        EXPECT_EQ (status, 1) << "-1 is a crash or a hang";
        EXPECT_NE (err.find (c.says), std::string::npos) << err;
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// STREAMINFO's block sizes are not the frames': a fixed-block stream whose header gives a smaller
// smallest block, or a larger largest one, than its frames of 4096 passes `flac -t`, and libFLAC decodes
// every frame in order. It reads as the same stream with the sizes right.
TEST_F (RenderInput, AFixedBlockFlacReadsWhateverBlockSizesItsStreamInfoGives)
{
    sox ("-n -r 8000 -c 1 -b 16 frames.flac synth 3 sine 55");
    const auto whole = load ("frames.flac");
    ASSERT_EQ (whole.substr (8, 4), std::string ("\x10\x00\x10\x00", 4)) << "frames of 4096, STREAMINFO says";
    orvel::render::InputAudio expected;
    ASSERT_EQ (orvel::render::readAudioFile (file ("frames.flac"), "frames.flac", expected), "");

    const std::pair<int, int> sizes[] = { { 16, 4096 }, { 16, 16 }, { 4096, 8192 } };
    for (const auto& [smallest, largest] : sizes)
    {
        const auto name = "blocks-" + std::to_string (smallest) + "-" + std::to_string (largest) + ".flac";
        SCOPED_TRACE (name);
        bytes (name.c_str(), withBlockSizes (whole, smallest, largest));
        orvel::render::InputAudio in;
        const auto error = orvel::render::readAudioFile (file (name.c_str()), name, in);
        EXPECT_EQ (error, "");
        if (error.isNotEmpty())
            continue;
        EXPECT_EQ (in.samples.getNumSamples(), expected.samples.getNumSamples());
        if (in.samples.getNumSamples() == expected.samples.getNumSamples())
        {
            EXPECT_EQ (std::memcmp (in.samples.getReadPointer (0), expected.samples.getReadPointer (0),
                                    sizeof (float) * (size_t) in.samples.getNumSamples()), 0);
        }
    }
}

// An ID3v2 tag may end with a 10-byte footer ("3DI"), flagged in its header. libFLAC skips the tag but
// not the footer, so the reader hands libFLAC the stream from its own start.
TEST_F (RenderInput, AFlacBehindAnId3v2TagReadsAsTheFlacAlone)
{
    sox ("-n -r 48000 -c 2 -b 16 plain.flac synth 0.5 sine 55 vol 0.5");
    const auto flac = load ("plain.flac");
    auto synchsafe = [] (juce::uint32 n)
    { return std::string { (char) ((n >> 21) & 0x7f), (char) ((n >> 14) & 0x7f), (char) ((n >> 7) & 0x7f), (char) (n & 0x7f) }; };
    const auto frame = "TIT2" + synchsafe (5) + std::string (2, '\0') + "\x03" + "Bass";
    auto tagged = [&] (char version, bool footer)
    {
        const auto flags = std::string (1, footer ? '\x10' : '\0');
        const auto header = "ID3" + std::string (1, version) + std::string (1, '\0') + flags + synchsafe ((juce::uint32) frame.size());
        return header + frame + (footer ? "3DI" + header.substr (3) : std::string()) + flac;
    };
    bytes ("id3v23.flac", tagged (3, false));
    bytes ("id3v24.flac", tagged (4, false));
    bytes ("id3v24-footer.flac", tagged (4, true));

    orvel::render::InputAudio expected;
    ASSERT_EQ (orvel::render::readAudioFile (file ("plain.flac"), "plain.flac", expected), "");
    for (const char* name : { "id3v23.flac", "id3v24.flac", "id3v24-footer.flac" })
    {
        SCOPED_TRACE (name);
        orvel::render::InputAudio in;
        ASSERT_EQ (orvel::render::readAudioFile (file (name), name, in), "");
        ASSERT_EQ (in.samples.getNumChannels(), 2);
        ASSERT_EQ (in.samples.getNumSamples(), expected.samples.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (in.samples.getReadPointer (ch), expected.samples.getReadPointer (ch),
                                    sizeof (float) * (size_t) in.samples.getNumSamples()), 0);
    }
}

// strace, where it is installed and may trace here; empty when it can, else why not.
std::string straceMissing()
{
    return std::system ("strace -o /dev/null true >/dev/null 2>&1") == 0 ? "" : "strace is missing or may not trace here";
}

// A read that fails is named with the system's reason, as for a WAV, not taken for the end of a cut file.
TEST_F (RenderInput, AFlacReadThatFailsGivesTheSystemsReason)
{
    if (const auto why = straceMissing(); ! why.empty())
        GTEST_SKIP() << why;
    sox ("-n -r 48000 -c 2 -b 16 long.flac synth 5 whitenoise vol 0.3");
    struct Case
    {
        int failingRead; // of the reads of the input: the first looks at its first bytes, then libFLAC reads
        const char* says;
    };
    for (const auto& c : { Case { 2, "cannot read input 'long.flac': Input/output error" },
                           Case { 4, "reading 'long.flac' failed after " } })
    {
        SCOPED_TRACE (c.failingRead);
        const auto strace = "strace -f -o /dev/null -P '" + path ("long.flac").toStdString()
                            + "' -e trace=pread64,read -e inject=pread64,read:error=EIO:when=" + std::to_string (c.failingRead);
        const auto [status, err] = runBuilt ("long.flac", strace);
        EXPECT_EQ (status, 1);
        EXPECT_NE (err.find (c.says), std::string::npos) << err;
        EXPECT_NE (err.find (": Input/output error\n"), std::string::npos) << err;
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// The input is opened by its name once, without blocking, and what was opened is what is checked and
// read: a name that becomes a FIFO after a look at it can't hold the render, nor can one file be
// checked and another read.
TEST_F (RenderInput, TheInputIsOpenedOnceAndWhatWasOpenedIsRead)
{
    sox ("-n -r 48000 -c 2 -b 16 in.wav synth 0.5 sine 55 vol 0.5");
    {
        // The input names the file it holds open, for the destinations to be told apart from it, whatever
        // the name leads to afterwards.
        struct stat before {};
        ASSERT_EQ (stat (path ("in.wav").toRawUTF8(), &before), 0);
        std::unique_ptr<orvel::render::AudioInput> in;
        ASSERT_EQ (orvel::render::openAudioFile (file ("in.wav"), "in.wav", in), "");
        ASSERT_TRUE (input.copyFileTo (file ("other.wav")));
        ASSERT_EQ (rename (path ("other.wav").toRawUTF8(), path ("in.wav").toRawUTF8()), 0);
        EXPECT_EQ (in->device, before.st_dev);
        EXPECT_EQ (in->inode, before.st_ino);
        juce::AudioBuffer<float> block (2, 24000);
        EXPECT_EQ (in->read (block, 24000), 24000) << "the file opened is read, not the 44.1 kHz one now at its name";
        EXPECT_EQ (in->sampleRate, 48000.0);
    }

    if (const auto why = straceMissing(); ! why.empty())
        GTEST_SKIP() << why;
    sox ("-n -r 48000 -c 2 -b 16 in.wav synth 0.5 sine 55 vol 0.5");
    sox ("-n -r 48000 -c 2 -b 16 in.flac synth 0.5 sine 55 vol 0.5");
    const auto flac = load ("in.flac");
    bytes ("with-id3v1.flac", flac + "TAG" + std::string (125, ' ')); // the trailing tag is looked at too
    for (const char* name : { "in.wav", "in.flac", "with-id3v1.flac" })
    {
        SCOPED_TRACE (name);
        const auto [status, err] = runBuilt (name, "strace -f -o opens.txt -P '" + path (name).toStdString() + "' -e trace=open,openat,creat");
        EXPECT_EQ (status, 0) << err;
        juce::StringArray lines, opens;
        lines.addLines (file ("opens.txt").loadFileAsString());
        for (const auto& line : lines)
            if (line.contains ("open") || line.contains ("creat("))
                opens.add (line);
        ASSERT_EQ (opens.size(), 1) << lines.joinIntoString ("\n");
        EXPECT_TRUE (opens[0].contains ("O_NONBLOCK")) << opens[0];
        file ("out.wav").deleteFile();
    }

    // The name becomes a FIFO while its open is held back: refused at once, not waiting for a writer.
    ASSERT_EQ (mkfifo (path ("fifo").toRawUTF8(), 0600), 0);
    const auto command = "cd '" + dir.getFullPathName().toStdString() + "' && (timeout 20 strace -f -o opens.txt -P \"$PWD/in.wav\""
                         " -e trace=openat -e inject=openat:delay_enter=3000000:when=1 " ORVEL_RENDER_COMMAND " in.wav out.wav"
                         " >/dev/null 2>err.txt; echo $? >status.txt) & cd '" + dir.getFullPathName().toStdString() + "'"
                         " && for i in $(seq 200); do grep -q openat opens.txt 2>/dev/null && break; sleep 0.05; done"
                         " && mv fifo in.wav && wait";
    ASSERT_EQ (std::system (command.c_str()), 0);
    EXPECT_EQ (file ("status.txt").loadFileAsString().trim(), "1") << "124 is a render held by the FIFO";
    EXPECT_EQ (file ("err.txt").loadFileAsString(), "orvel-render: input 'in.wav' is not a regular file (a pipe or FIFO)\n");
    EXPECT_FALSE (file ("out.wav").exists());
}
} // namespace
