// The command as a shell runs it: under a memory limit set with `ulimit -v`, and reading /dev/stdin.
#include "RenderTestSupport.h"

#include <sys/wait.h>
#include <cstdlib>
#include <string>

namespace
{
using namespace orvel::render::testing;

class RenderShell : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        logs = dir.getSiblingFile (dir.getFileName() + "-logs");
        ASSERT_TRUE (logs.createDirectory());
    }

    void TearDown() override
    {
        logs.deleteRecursively();
        ScratchFolder::TearDown();
    }

    // Runs `script` with /bin/sh -c in the scratch folder, the renderer as "$R". A command killed by a
    // signal reports 128 + the signal, as the shell gives it.
    Result shell (const std::string& script) const
    {
        const auto out = logs.getChildFile ("out").getFullPathName().toStdString();
        const auto err = logs.getChildFile ("err").getFullPathName().toStdString();
        const auto command = "cd '" + dir.getFullPathName().toStdString() + "' && R='" ORVEL_RENDER_COMMAND "' && ( "
                             + script + " ) > '" + out + "' 2> '" + err + "'";
        const int status = std::system (command.c_str());
        return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, juce::File (out).loadFileAsString().toStdString(),
                 juce::File (err).loadFileAsString().toStdString() };
    }

    Result renderUnder (int kilobytes, const std::string& args) const
    {
        return shell ("ulimit -v " + std::to_string (kilobytes) + " && exec \"$R\" " + args);
    }

    // Every name in the scratch folder, hidden ones included.
    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            result.add (f.getFileName());
        result.sort (false);
        return result;
    }

    juce::File logs;
};

TEST_F (RenderShell, RunningOutOfMemoryIsOneLineAndLeavesNoFile)
{
    // The least address space the render needs, found by halving; then every limit just below it, where
    // the failing allocation comes late, after the hidden output file exists.
    int fails = 4096, works = 1 << 20;
    ASSERT_EQ (renderUnder (works, "bass.wav out.wav").code, 0);
    while (works - fails > 16)
    {
        const int mid = (works + fails) / 2;
        (renderUnder (mid, "bass.wav out.wav").code == 0 ? works : fails) = mid;
        dir.getChildFile ("out.wav").deleteFile();
    }
    const juce::StringArray inputOnly { "bass.wav" };
    int outOfMemory = 0;
    for (int kb = works - 256; kb < works; kb += 16)
    {
        SCOPED_TRACE ("ulimit -v " + std::to_string (kb));
        const auto r = renderUnder (kb, "bass.wav out.wav");
        if (r.code == 0)
        {
            ASSERT_TRUE (dir.getChildFile ("out.wav").deleteFile());
            continue;
        }
        ++outOfMemory;
        EXPECT_EQ (r.code, 1);
        EXPECT_EQ (r.err, "orvel-render: out of memory\n");
        EXPECT_EQ (names(), inputOnly);
    }
    EXPECT_GT (outOfMemory, 0);
}

// A header can promise an hour that isn't there, and a real long file must not need its length in memory.
TEST_F (RenderShell, ALongFileAndALyingHeaderStayWithinAModestMemoryLimit)
{
    constexpr int limit = 64000; // KB: the whole-file buffers of 90 s of stereo would take more on their own
    ASSERT_EQ (shell ("sox -n -r 48000 -c 2 -b 16 long.wav synth 90 sine 55 vol 0.5").code, 0);
    ASSERT_EQ (shell ("sox -n -r 48000 -c 1 -b 16 short.flac synth 0.5 sine 55 vol 0.5").code, 0);
    {
        // Its STREAMINFO (first, as FLAC requires) promises an hour: 172,800,000 frames at 48 kHz.
        juce::MemoryBlock flac;
        ASSERT_TRUE (dir.getChildFile ("short.flac").loadFileAsData (flac));
        auto* b = static_cast<juce::uint8*> (flac.getData());
        const juce::uint64 frames = 48000ull * 3600;
        b[21] = (juce::uint8) ((b[21] & 0xf0) | ((frames >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            b[22 + i] = (juce::uint8) (frames >> (24 - 8 * i));
        ASSERT_TRUE (dir.getChildFile ("hour.flac").replaceWithData (flac.getData(), flac.getSize()));
    }
    const auto before = names();

    const auto lying = renderUnder (limit, "hour.flac out.wav");
    EXPECT_EQ (lying.code, 1);
    EXPECT_EQ (lying.err, "orvel-render: 'hour.flac' is truncated: its header promises 3600.00 s of audio but only 0.50 s decode\n");
    EXPECT_EQ (names(), before);

    const auto r = renderUnder (limit, "long.wav out.wav");
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.out.find ("(2 ch, 48000 Hz, 90.00 s)"), std::string::npos) << r.out;
    // The 90 s and the 0.3 s tail.
    EXPECT_EQ (dir.getChildFile ("out.wav").getSize(), 44 + (48000 * 90 + 14400) * 4);
}

TEST_F (RenderShell, StdinFromAPipeIsRefusedAndARedirectReads)
{
    const auto piped = shell ("cat bass.wav | \"$R\" /dev/stdin out.wav");
    EXPECT_EQ (piped.code, 1);
    EXPECT_NE (piped.err.find ("input '/dev/stdin' is not a regular file (a pipe or FIFO)"), std::string::npos) << piped.err;
    EXPECT_EQ (std::count (piped.err.begin(), piped.err.end(), '\n'), 1) << piped.err;
    EXPECT_FALSE (dir.getChildFile ("out.wav").exists());

    const auto redirected = shell ("\"$R\" /dev/stdin out.wav < bass.wav");
    EXPECT_EQ (redirected.code, 0) << redirected.err;
    EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
}
} // namespace
