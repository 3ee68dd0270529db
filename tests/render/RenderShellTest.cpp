// The built renderer run from a shell as a user runs it: every signal at its default, limits set with
// ulimit (-f, -v), its output into a pipe that the reader may close, its input from /dev/stdin.
#include "RenderTestSupport.h"
#include "engine/PluginProcessor.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

namespace
{
using namespace orvel::render::testing;

struct ShellOutcome
{
    int code = -1;        // the renderer's status: what the script wrote to "$STATUS", else the shell's own
    std::string out, err; // what the shell printed on each stream

    std::string both() const { return out + err; }
};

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

    // Runs `script` with /bin/sh in the scratch folder, $R naming the renderer, the shell starting with every
    // signal at its default and none blocked. A script whose last command is not the renderer (a pipeline)
    // writes the renderer's $? to "$STATUS"; otherwise the shell's status counts, 128 + the signal when
    // a signal ended it.
    ShellOutcome shell (const std::string& script) const
    {
        const auto status = logs.getChildFile ("status");
        const auto out = logs.getChildFile ("out");
        const auto err = logs.getChildFile ("err");
        status.deleteFile();
        const pid_t pid = fork();
        if (pid == 0)
        {
            signalsAsAShellLeavesThem();
            if (chdir (dir.getFullPathName().toRawUTF8()) != 0)
                _exit (126);
            setenv ("R", ORVEL_RENDER_COMMAND, 1);
            setenv ("STATUS", status.getFullPathName().toRawUTF8(), 1);
            const auto full = "( " + script + " ) > '" + out.getFullPathName().toStdString() + "' 2> '"
                              + err.getFullPathName().toStdString() + "'";
            execl ("/bin/sh", "sh", "-c", full.c_str(), (char*) nullptr);
            _exit (127);
        }
        int shellStatus = 0;
        waitpid (pid, &shellStatus, 0);
        ShellOutcome outcome;
        const auto recorded = status.loadFileAsString().trim();
        if (recorded.isNotEmpty())
            outcome.code = recorded.getIntValue();
        else if (WIFEXITED (shellStatus))
            outcome.code = WEXITSTATUS (shellStatus);
        outcome.out = out.loadFileAsString().toStdString();
        outcome.err = err.loadFileAsString().toStdString();
        return outcome;
    }

    ShellOutcome renderUnder (int kilobytes, const std::string& args) const
    {
        return shell ("ulimit -v " + std::to_string (kilobytes) + " && exec \"$R\" " + args);
    }

    juce::File logs;
};

TEST_F (RenderShell, AClosedOutputPipeDecidesNothing)
{
    struct Case
    {
        const char* what;
        const char* script;
    };
    // The loud render also warns on stderr, in the middle of the run.
    const Case cases[] = {
        { "first line through head", "{ \"$R\" bass.wav r.wav --state r.state; echo $? > \"$STATUS\"; } 2>&1 | head -n1" },
        { "loud, first line through head",
          "{ \"$R\" bass.wav r.wav --state r.state --set inputTrim=24; echo $? > \"$STATUS\"; } 2>&1 | head -n1" },
        { "reader gone before anything is printed", "{ \"$R\" bass.wav r.wav --state r.state; echo $? > \"$STATUS\"; } 2>&1 | true" },
        { "loud, reader gone", "{ \"$R\" bass.wav r.wav --state r.state --set inputTrim=24; echo $? > \"$STATUS\"; } 2>&1 | true" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        dir.getChildFile ("r.wav").deleteFile();
        dir.getChildFile ("r.state").deleteFile();
        const auto r = shell (c.script);
        EXPECT_EQ (r.code, 0) << r.both();
        EXPECT_EQ (names (snapshot (dir)), "bass.wav r.state r.wav");
        EXPECT_GT (readBack (dir.getChildFile ("r.wav")).getNumSamples(), 0);
    }
}

TEST_F (RenderShell, AFileSizeLimitFromTheShellIsAnErrorThatLeavesEveryFileAsItWas)
{
    // 64 blocks of 512 bytes: far less than the render, which ends with a signal unless the renderer
    // takes the failed write instead.
    ASSERT_TRUE (dir.getChildFile ("out.wav").replaceWithText ("an earlier render\n"));
    const auto before = snapshot (dir);
    const auto r = shell ("ulimit -f 64; \"$R\" bass.wav out.wav --state s.state; echo $? > \"$STATUS\"");
    EXPECT_EQ (r.code, 1) << r.both();
    EXPECT_NE (r.both().find ("File too large"), std::string::npos) << r.both();
    const auto after = snapshot (dir);
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
}

// A state file with an instruction followed by text once made the check of an existing --state file
// spin forever. It is a state of ours (the instruction and the text carry nothing), so the render
// replaces it, in time.
TEST_F (RenderShell, AnExistingStateWithAnInstructionAndTextIsReadInTime)
{
    // A whole saved state, with a processing instruction and text before the root's end.
    juce::MemoryBlock real;
    OrvelAudioProcessor().getStateInformation (real);
    auto text = std::string (static_cast<const char*> (real.getData()) + 8, real.getSize() - 9);
    text.insert (text.rfind ("</PARAMS>"), "<?x?>a");
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) text.size());
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    const auto state = dir.getChildFile ("st.bin");
    ASSERT_TRUE (state.replaceWithData (blob.getData(), blob.getDataSize()));

    const auto r = shell ("timeout 20 \"$R\" bass.wav o.wav --state st.bin");
    EXPECT_EQ (r.code, 0) << r.both();
    EXPECT_EQ (names (snapshot (dir)), "bass.wav o.wav st.bin");
    juce::MemoryBlock saved;
    ASSERT_TRUE (state.loadFileAsData (saved));
    EXPECT_FALSE (saved == blob.getMemoryBlock());
    EXPECT_TRUE (OrvelAudioProcessor::readStateXml (saved.getData(), (int) saved.getSize()).isValid());
}

TEST_F (RenderShell, ANameThatIsNotUtf8IsRefusedAsSuch)
{
    const auto before = snapshot (dir);
    const auto r = shell ("\"$R\" bass.wav \"$(printf 'o\\377.wav')\"; echo $? > \"$STATUS\"");
    const auto text = r.both();
    EXPECT_EQ (r.code, 2) << text;
    EXPECT_NE (text.find ("not UTF-8"), std::string::npos) << text;
    EXPECT_EQ (std::count (text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ (names (snapshot (dir)), names (before));
}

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
        EXPECT_EQ (names (snapshot (dir)), "bass.wav");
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
        const auto hour = withPromisedFrames (std::string ((const char*) flac.getData(), flac.getSize()), 48000ull * 3600);
        ASSERT_TRUE (dir.getChildFile ("hour.flac").replaceWithData (hour.data(), hour.size()));
    }
    const auto before = names (snapshot (dir));

    const auto lying = renderUnder (limit, "hour.flac out.wav");
    EXPECT_EQ (lying.code, 1);
    EXPECT_EQ (lying.err, "orvel-render: 'hour.flac' is truncated: its header promises 3600.00 s of audio but only 0.50 s decode\n");
    EXPECT_EQ (names (snapshot (dir)), before);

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
