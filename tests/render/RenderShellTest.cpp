// The built renderer run from a shell as a user runs it: every signal at its default, limits set with
// ulimit, its output into a pipe that the reader may close.
#include "RenderTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

namespace
{
using namespace orvel::render::testing;

struct ShellOutcome
{
    int status = -1;   // the renderer's own exit status, as the shell's $? gives it
    std::string text;  // what the shell printed, both streams
};

// Runs `script` with /bin/sh in `folder`, with $R naming the renderer. The script writes the renderer's
// $? to "$STATUS"; the shell itself starts with every signal at its default and none blocked.
ShellOutcome shell (const juce::File& folder, const std::string& script)
{
    const auto statusFile = juce::File::createTempFile (".status");
    int fds[2];
    if (pipe (fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        for (int sig = 1; sig < NSIG; ++sig)
            signal (sig, SIG_DFL);
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        dup2 (fds[1], 1);
        dup2 (fds[1], 2);
        close (fds[0]);
        close (fds[1]);
        if (chdir (folder.getFullPathName().toRawUTF8()) != 0)
            _exit (126);
        setenv ("R", ORVEL_RENDER_BINARY, 1);
        setenv ("STATUS", statusFile.getFullPathName().toRawUTF8(), 1);
        execl ("/bin/sh", "sh", "-c", script.c_str(), (char*) nullptr);
        _exit (127);
    }
    close (fds[1]);
    ShellOutcome outcome;
    char buf[4096];
    for (ssize_t n; (n = read (fds[0], buf, sizeof (buf))) > 0;)
        outcome.text.append (buf, (size_t) n);
    close (fds[0]);
    int shellStatus = 0;
    waitpid (pid, &shellStatus, 0);
    const auto recorded = statusFile.loadFileAsString().trim();
    outcome.status = recorded.isEmpty() ? -1 : recorded.getIntValue();
    statusFile.deleteFile();
    return outcome;
}

class RenderShell : public ScratchFolder
{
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
        const auto r = shell (dir, c.script);
        EXPECT_EQ (r.status, 0) << r.text;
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
    const auto r = shell (dir, "ulimit -f 64; \"$R\" bass.wav out.wav --state s.state; echo $? > \"$STATUS\"");
    EXPECT_EQ (r.status, 1) << r.text;
    EXPECT_NE (r.text.find ("File too large"), std::string::npos) << r.text;
    const auto after = snapshot (dir);
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
}

TEST_F (RenderShell, ANameThatIsNotUtf8IsRefusedAsSuch)
{
    const auto before = snapshot (dir);
    const auto r = shell (dir, "\"$R\" bass.wav \"$(printf 'o\\377.wav')\"; echo $? > \"$STATUS\"");
    EXPECT_EQ (r.status, 2) << r.text;
    EXPECT_NE (r.text.find ("not UTF-8"), std::string::npos) << r.text;
    EXPECT_EQ (std::count (r.text.begin(), r.text.end(), '\n'), 1) << r.text;
    EXPECT_EQ (names (snapshot (dir)), names (before));
}
} // namespace
