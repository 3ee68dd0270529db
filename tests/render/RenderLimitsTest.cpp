// The renderer's documented limits, each exactly at the limit (taken) and one past it (refused with the
// limit named): chunks in a file, the size of a chunk the decoder is shown, symbolic links in a name.
#include "AudioInput.h"
#include "RenderTestSupport.h"

#include <unistd.h>
#include <cstring>
#include <functional>
#include <string>

namespace
{
using namespace orvel::render::testing;

std::string le16 (int v) { return { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; }
std::string le32 (juce::uint32 v) { return le16 ((int) (v & 0xffff)) + le16 ((int) (v >> 16)); }
std::string be16 (int v) { return { (char) ((v >> 8) & 0xff), (char) (v & 0xff) }; }
std::string be32 (juce::uint32 v) { return be16 ((int) (v >> 16)) + be16 ((int) (v & 0xffff)); }

std::string chunk (const char* id, const std::string& body, bool big = false)
{
    const auto size = (juce::uint32) body.size();
    return std::string (id, 4) + (big ? be32 (size) : le32 (size)) + body + (size % 2 != 0 ? std::string (1, '\0') : "");
}

constexpr int kFrames = 4800;

// A ramp of 16-bit codes, so a file that reads differs from silence.
std::string codes (bool big)
{
    std::string s;
    for (int i = 0; i < kFrames; ++i)
        s += big ? be16 (i * 6 - 14400) : le16 (i * 6 - 14400);
    return s;
}

std::string pcmFormat() { return le16 (1) + le16 (1) + le32 (48000) + le32 (96000) + le16 (2) + le16 (16); }

// 48 kHz as AIFF's 80-bit float.
const std::string rate48k ("\x40\x0e\xbb\x80\0\0\0\0\0\0", 10);
std::string commBody() { return be16 (1) + be32 (kFrames) + be16 (16) + rate48k; }

// `extra` empty chunks (or bytes in the chunk named `grow`) added to a mono 16-bit WAV or AIFF.
std::string wav (int extra, const char* grow = "")
{
    std::string fmt = pcmFormat(), fact = le32 (kFrames), fill;
    if (std::strcmp (grow, "fmt ") == 0)
        fmt += std::string ((size_t) extra, '\0');
    else if (std::strcmp (grow, "fact") == 0)
        fact += std::string ((size_t) extra, '\0');
    else
        for (int i = 0; i < extra; ++i)
            fill += chunk ("junk", "");
    const auto body = "WAVE" + chunk ("fmt ", fmt) + chunk ("fact", fact) + fill + chunk ("data", codes (false));
    return "RIFF" + le32 ((juce::uint32) body.size()) + body;
}

std::string aiff (int extra, const char* grow = "")
{
    // Bytes past COMM's fields would be read as AIFF-C's compression: those files name theirs.
    const bool aifc = std::strcmp (grow, "COMM") == 0;
    std::string comm = commBody(), fill;
    if (aifc)
        comm += std::string ("NONE\0\0", 6) + std::string ((size_t) extra, '\0');
    else
        for (int i = 0; i < extra; ++i)
            fill += chunk ("junk", "", true);
    const auto body = (aifc ? "AIFC" : "AIFF") + chunk ("COMM", comm, true) + fill + chunk ("SSND", std::string (8, '\0') + codes (true), true);
    return "FORM" + be32 ((juce::uint32) body.size()) + body;
}

class RenderLimits : public ScratchFolder
{
protected:
    juce::String read (const std::string& bytes, orvel::render::InputAudio& in) const
    {
        const auto f = dir.getChildFile ("limit.in");
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return orvel::render::readAudioFile (f, "limit.in", in);
    }
};
} // namespace

// 65,536 chunks (the format and audio chunks count too), and a chunk the decoder is shown (WAV's 'fmt '
// and 'fact', AIFF-C's COMM) of at most 18 + 65,535 bytes: at the limit the file reads as without the
// extra chunks or bytes; one past, it is refused with the limit in the words.
TEST_F (RenderLimits, ChunkCountAndFormatChunkSizeAtAndOnePastTheLimit)
{
    struct Case
    {
        const char* what;
        std::function<std::string (int)> build; // the file with a count or size of `n`
        int limit;
        const char* pastSays;
        bool readsAtLimit = true; // libsndfile itself gives up on a COMM chunk that long, for another reason
    };
    const Case cases[] = {
        { "WAV chunks", [] (int n) { return wav (n - 3); }, 65536, "is malformed: it has more than 65536 chunks" },
        { "AIFF chunks", [] (int n) { return aiff (n - 2); }, 65536, "is malformed: it has more than 65536 chunks" },
        { "WAV 'fmt ' bytes", [] (int n) { return wav (n - 16, "fmt "); }, 65553,
          "its 'fmt ' chunk is 65554 bytes, more than such a chunk holds (at most 65553)" },
        { "WAV 'fact' bytes", [] (int n) { return wav (n - 4, "fact"); }, 65553,
          "its 'fact' chunk is 65554 bytes, more than such a chunk holds (at most 65553)" },
        { "AIFF-C COMM bytes", [] (int n) { return aiff (n - 24, "COMM"); }, 65553,
          "its 'COMM' chunk is 65554 bytes, more than such a chunk holds (at most 65553)", false },
    };

    orvel::render::InputAudio plain;
    ASSERT_EQ (read (wav (0), plain), "");
    ASSERT_EQ (plain.samples.getNumSamples(), kFrames);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        orvel::render::InputAudio at;
        const auto atError = read (c.build (c.limit), at);
        EXPECT_FALSE (atError.contains ("more than")) << atError;
        if (c.readsAtLimit)
        {
            EXPECT_EQ (atError, "");
            EXPECT_EQ (at.samples.getNumSamples(), kFrames);
            if (at.samples.getNumSamples() == kFrames)
                EXPECT_EQ (std::memcmp (at.samples.getReadPointer (0), plain.samples.getReadPointer (0), sizeof (float) * kFrames), 0);
        }

        orvel::render::InputAudio past;
        const auto error = read (c.build (c.limit + 1), past);
        EXPECT_TRUE (error.contains (c.pastSays)) << error;
    }
}

// A destination named through a chain of symbolic links is written through them, as the kernel follows a
// name: 40 links in a row, and no more. The input is opened by the kernel itself, at the same limit.
TEST_F (RenderLimits, ChainsOfFortyLinksAndNoMore)
{
    // name0 -> name1 -> ... -> name<links - 1> -> name<links>, the file itself.
    auto chain = [this] (const juce::String& stem, const juce::String& ext, int links)
    {
        for (int i = 0; i < links; ++i)
        {
            const auto from = dir.getChildFile (stem + juce::String (i) + ext);
            const auto to = stem + juce::String (i + 1) + ext;
            EXPECT_EQ (symlink (to.toRawUTF8(), from.getFullPathName().toRawUTF8()), 0);
        }
        return dir.getChildFile (stem + juce::String (links) + ext);
    };
    struct Case
    {
        const char* what;
        const char* ext;
        const char* says; // before the system's reason
    };
    const Case cases[] = {
        { "output", ".wav", "output '" },
        { "state", ".state", "state file '" },
        { "input", ".wav", "cannot read input '" },
    };
    for (const auto& c : cases)
        for (const int links : { 40, 41 })
        {
            SCOPED_TRACE (::testing::Message() << c.what << " through " << links << " links");
            const juce::String stem = juce::String (c.what) + juce::String (links) + "-";
            const auto end = chain (stem, c.ext, links);
            const auto first = dir.getChildFile (stem + "0" + c.ext).getFullPathName();
            const bool isInput = std::strcmp (c.what, "input") == 0, isState = std::strcmp (c.what, "state") == 0;
            if (isInput)
            {
                ASSERT_TRUE (input.copyFileTo (end));
            }
            juce::StringArray args { isInput ? first : input.getFullPathName(), isInput || isState ? path ("out.wav") : first };
            if (isState)
                args.addArray ({ "--state", first });
            const auto r = render (args);
            if (links == 40)
            {
                EXPECT_EQ (r.code, 0) << r.err;
                if (! isInput)
                {
                    EXPECT_TRUE (end.existsAsFile());
                    EXPECT_TRUE (juce::File (first).isSymbolicLink());
                }
            }
            else
            {
                expectRefusal (r, 1, c.says);
                EXPECT_NE (r.err.find ("Too many levels of symbolic links"), std::string::npos) << r.err;
                EXPECT_FALSE (end.exists() && ! isInput);
            }
            dir.getChildFile ("out.wav").deleteFile();
        }
}
