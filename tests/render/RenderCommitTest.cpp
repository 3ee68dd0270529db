// The commit, the step where the finished files take their names: what the folder takes as one name, what
// stands at a name when the render ends, what a replaced file keeps, and what is left when a step fails.
// The built renderer runs as from a shell, under strace where a step must fail or wait.
#include "RenderTestSupport.h"
#include "FileKind.h"
#include "Destinations.h"
#include "engine/PluginProcessor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <functional>
#include <thread>
#include <vector>

namespace
{
using namespace orvel::render::testing;

// Keeps the raw wait status rather than an exit code, so a process that ended by a signal can be
// told from one that exited with a number. With the initial -1, which stays if the wait fails,
// neither question is answered with yes on Linux.
struct Ran
{
    int status = -1;
    std::string out, err;

    bool exitedWith (int code) const { return WIFEXITED (status) && WEXITSTATUS (status) == code; }
    bool endedBy (int sig) const { return WIFSIGNALED (status) && WTERMSIG (status) == sig; }
};

// A file that is missing or can't be read gives an empty string, not an error. Callers that wait
// for a file's text to change count on that.
std::string fileText (const juce::File& f) { return f.loadFileAsString().toStdString(); }

// Starts a command as a shell would (signals at their defaults), its output caught in `logs`.
pid_t spawn (const std::vector<std::string>& words, const juce::File& logs)
{
    const auto out = logs.getChildFile ("out").getFullPathName().toStdString();
    const auto err = logs.getChildFile ("err").getFullPathName().toStdString();
    const pid_t pid = fork();
    // The child never returns into the test program: it either becomes the command or leaves
    // through _exit below.
    if (pid == 0)
    {
        signalsAsAShellLeavesThem();
        // Resource limits outlive exec, so a command that crashes writes no core file either.
        const rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        const int o = open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open (err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Two files, since the tests count the lines of the error output alone. Being files and
        // not pipes, they also can't fill up and stall the command while the test is busy with
        // something else before it calls finish().
        dup2 (o, 1);
        dup2 (e, 2);
        // execvp takes pointers to writable characters and a null pointer at the end. The pointers
        // in argv lead into these copies, so the copies must not change once argv is being filled.
        std::vector<std::string> copy (words);
        std::vector<char*> argv;
        for (auto& w : copy)
            argv.push_back (w.data());
        argv.push_back (nullptr);
        execvp (argv[0], argv.data());
        // Reached only if execvp failed; 127 is what a shell returns for a command it can't find.
        // _exit skips the exit handlers and unwritten buffers inherited from the test program,
        // which would otherwise run or print twice.
        _exit (127);
    }
    return pid;
}

// Blocks until the process has ended and only then reads the two files, so the output is whole.
// Takes the same `logs` folder as the spawn() that gave `pid`, and must come before the next
// spawn() into that folder, which truncates both files. It also reaps the process, so it is called
// once for each pid.
Ran finish (pid_t pid, const juce::File& logs)
{
    Ran r;
    waitpid (pid, &r.status, 0);
    r.out = fileText (logs.getChildFile ("out"));
    r.err = fileText (logs.getChildFile ("err"));
    return r;
}

Ran runCommand (const std::vector<std::string>& words, const juce::File& logs) { return finish (spawn (words, logs), logs); }

// The renderer's command line, after `before` (a tracer, a change of privileges).
std::vector<std::string> renderer (const juce::StringArray& args, std::vector<std::string> before = {})
{
    // `before` is a copy, so it can be extended in place. With { "strace", "-f" } before and {
    // "in.wav", "out.wav" } as arguments, the result is strace, -f, the renderer, in.wav, out.wav.
    before.push_back (ORVEL_RENDER_COMMAND);
    for (const auto& a : args)
        before.push_back (a.toStdString());
    return before;
}

// Tries a real trace of `true` instead of looking for the program, because strace can be installed
// and still be denied ptrace, as in many containers. Tests that need an injection skip themselves
// when this is false.
bool canTrace() { return std::system ("strace -f -qq -o /dev/null true > /dev/null 2>&1") == 0; }

// strace, tracing only the calls that give files their names, with one injection (an error, a delay) at chosen
// occurrences. The renderer renames through renameat2 alone (renameat too, in case a step goes through it); a
// render made without a name gets one through linkat, which `naming` adds.
std::vector<std::string> traced (const std::string& inject, bool naming = false)
{
    // With "error=EIO:when=1..2" and no naming, the last word becomes
    // inject=renameat,renameat2:error=EIO:when=1..2. strace's own log goes to /dev/null, since on
    // stderr it would mix with the renderer's messages, whose lines are counted. -f follows
    // threads and child processes too.
    const std::string calls = naming ? "linkat,renameat,renameat2" : "renameat,renameat2";
    return { "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + calls + ":" + inject };
}

// The renderer a tracer started (the tracer starts short-lived children of its own first).
pid_t childOf (pid_t parent)
{
    // Polls the kernel's list of the parent's children and compares each one's command name. A
    // child that has been forked but has not yet run exec still carries the tracer's name, so a
    // match also means that the renderer itself has started. The file is opened anew each round to
    // get the current list. After ten seconds the answer is -1, which callers must rule out before
    // they send a signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        std::ifstream children ("/proc/" + std::to_string (parent) + "/task/" + std::to_string (parent) + "/children");
        for (pid_t child = 0; children >> child;)
        {
            std::ifstream comm ("/proc/" + std::to_string (child) + "/comm");
            std::string name;
            if (std::getline (comm, name) && name == "orvel-render")
                return child;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return -1;
}

// Waits (30 s at most) until `ready` holds.
void waitUntil (const std::function<bool()>& ready)
{
    // Running out of time is not reported: the function just returns, and it is the checks after
    // the call that notice. The steady clock keeps the limit right if the system's time is set
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

// Finds the renderer's temporary and kept files by the start of their names, in this folder only
// and not in those below it.
juce::Array<juce::File> hiddenIn (const juce::File& folder) { return folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".orvel-*"); }


// Every entry of a folder as it stands: a regular file's bytes, a link's target, or the kind of anything
// else (a FIFO is never opened).
std::map<std::string, std::string> entries (const juce::File& folder, bool withHidden = true)
{
    std::map<std::string, std::string> m;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        const auto name = f.getFileName().toStdString();
        // Without the hidden files, a listing taken in the middle of a render can be compared with
        // one taken at its end, when they should be gone.
        if (! withHidden && name.rfind (".orvel-", 0) == 0)
            continue;
        struct stat st {};
        // lstat and not stat: a link is to be recorded as a link, even when it leads nowhere or to
        // a FIFO.
        lstat (f.getFullPathName().toRawUTF8(), &st);
        if (S_ISLNK (st.st_mode))
        {
            // readlink adds no terminator. The zeroed buffer, read to one byte less than its size,
            // makes sure there is one.
            char target[4096] {};
            readlink (f.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);
            m[name] = std::string ("link to ") + target;
        }
        else if (S_ISREG (st.st_mode))
            m[name] = fileText (f);
        else
            m[name] = "kind " + std::to_string (st.st_mode & S_IFMT);
    }
    return m;
}

// Names only, for failure messages. Tests compare this first, so that an extra or absent file is
// shown by name, and then the whole maps, to catch a change of contents.
std::string listed (const std::map<std::string, std::string>& m)
{
    std::string s;
    for (const auto& [name, bytes] : m)
        s += name + " ";
    return s;
}

// Input for the tests that must act while a render is still running. Together with a small --block
// it keeps the renderer at work long enough for the folder to be changed before the commit.
void writeLongInput (const juce::File& f)
{
    juce::WavAudioFormat wav;
    writeWithJuce (wav, f, sine (2, 48000.0, 40.0, 55.0, 0.5f), 48000.0, 16);
}

// A hidden file the error names, by the words it is named after.
juce::File namedAfter (const std::string& err, const std::string& words)
{
    // `words` has to end with the opening quote, as the name is read from there up to the next
    // quote. In "are in '/d/.orvel-1'", the words "are in '" give /d/.orvel-1. Without the words
    // in the error the result is an empty File, which callers take as "not named".
    const auto at = err.find (words);
    if (at == std::string::npos)
        return {};
    const auto start = at + words.size();
    const auto end = err.find ('\'', start);
    return juce::File (juce::String (err.substr (start, end - start)));
}

// Keeps the folder under test, `work`, apart from the logs and the long input, which lie beside
// it. Tests can therefore compare the whole of `work` with what they expect, and anything
// unexpected in it comes from the render.
class RenderCommit : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        logs = dir.getChildFile ("logs");
        work = dir.getChildFile ("d");
        ASSERT_TRUE (logs.createDirectory());
        ASSERT_TRUE (work.createDirectory());
        longInput = dir.getChildFile ("long.wav");
        writeLongInput (longInput);
    }

    juce::String at (const char* name) const { return work.getChildFile (name).getFullPathName(); }

    // An earlier render's state, which the renderer may replace.
    void writeState (const juce::File& f)
    {
        // A real render makes the state, since the renderer checks that a state file it is to
        // replace holds one. Its audio goes to scratch.wav outside the folder under test, so that
        // only the state lands at `f`.
        ASSERT_EQ (render ({ input.getFullPathName(), dir.getChildFile ("scratch.wav").getFullPathName(), "--state", f.getFullPathName() }).code, 0);
    }

    juce::File logs, work, longInput;
};

// Here at() gives names on the exFAT volume, while `dir` and `input` stay in the ordinary scratch
// folder. That lets a test put the same names in both and compare the outcomes.
class RenderCommitOnExfat : public ExfatScratchFolder
{
protected:
    juce::String at (const juce::String& name) const { return volume.getChildFile (name).getFullPathName(); }
};

// Two arguments that differ only in case must be recognised as one file on exFAT, and refused,
// before anything is rendered. The same pair of names in the ordinary folder must pass as two.
TEST_F (RenderCommitOnExfat, NamesThatDifferInCaseBeyondAsciiAreOneName)
{
    // Pairs exFAT's own upcase table folds together, as it folds A and a.
    const std::pair<const char*, const char*> pairs[] = {
        { "Ö", "ö" }, { "Ä", "ä" }, { "Ж", "ж" }, { "Σ", "σ" }, { "\xef\xbc\xa1", "\xef\xbd\x81" } /* full-width A, a */,
    };
    for (const auto& [upper, lower] : pairs)
    {
        SCOPED_TRACE (upper);
        const auto in = juce::String::fromUTF8 (upper) + ".wav";
        ASSERT_TRUE (input.copyFileTo (volume.getChildFile (in)));
        // Taken after the input's copy is in place, so the copy counts as part of the volume that
        // a refusal has to leave unchanged.
        const auto before = snapshot (volume);
        // In the first case the file exists, and the lower-case name finds it. In the second
        // neither name exists yet: for Ö-take.wav and ö-take.wav there are no two files to
        // compare, so the answer has to come from how the folder treats names.
        const Refusal cases[] = {
            { "output names the input", { at (in), at (juce::String::fromUTF8 (lower) + ".wav") }, 1, "is the input file" },
            { "state names the output",
              { input.getFullPathName(), at (juce::String::fromUTF8 (upper) + "-take.wav"), "--state", at (juce::String::fromUTF8 (lower) + "-take.wav") },
              1, "must differ" },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            expectRefusedBeforeRendering (render (c.args), c.code, c.says, volume, before);
        }
        // Each pair starts without the file of the pair before.
        volume.getChildFile (in).deleteFile();
    }

    // A folder that tells case apart keeps them as two files.
    const auto r = render ({ input.getFullPathName(), path ("Ö.wav"), "--state", path ("ö.wav") });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_GT (readBack (dir.getChildFile ("Ö.wav")).getNumSamples(), 0);
    EXPECT_TRUE (orvel::render::isSavedState (dir.getChildFile ("ö.wav")));
}

TEST_F (RenderCommitOnExfat, ANameTheFolderCannotHoldIsRefusedBeforeRendering)
{
    const auto before = snapshot (volume);
    const auto in = input.getFullPathName();
    // Linux itself accepts all of these characters in a name and exFAT none of them, so whether a
    // name is possible depends on the folder it goes to and not on the name alone.
    for (const char* name : { "a:b.wav", "a?b.wav", "a*b.wav", "a\"b.wav", "a<b.wav", "a>b.wav", "a|b.wav", "a\\b.wav" })
    {
        SCOPED_TRACE (name);
        const auto r = render ({ in, at (name) });
        // Shown escaped, as every name in a message: the backslash as \x5c.
        expectRefusal (r, 1, ("can't hold the name " + orvel::render::quoted (juce::String (name))).toStdString());
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_EQ (names (snapshot (volume)), names (before)) << "nothing is left, no probe either";
    }
    // The output's name is a good one here and only the state's is not. The state must be checked
    // before the rendering as well, or o.wav would be left without its partner.
    const auto r = render ({ in, at ("o.wav"), "--state", at ("s:1.state") });
    expectRefusal (r, 1, "can't hold the name 's:1.state'");
    EXPECT_EQ (r.out, "");
    EXPECT_EQ (names (snapshot (volume)), names (before));
}

// Each case sets up the folder, starts a render, and changes one of its two names once the
// renderer has done its checks. The render must then fail with one line that says what it found,
// and leave the folder just as the other program left it.
TEST_F (RenderCommit, WhatStandsAtANameWhenTheRenderEndsMustBeWhatWasChecked)
{
    // The file that the links in the cases below lead to. Writing through such a link would change
    // its text, and the comparison at the end of each case would show it.
    const auto victim = work.getChildFile ("victim.txt");
    // Making a device node takes a privilege, so one is tried here and removed again. Where that
    // fails, the case that needs a device is skipped and the others still run.
    const bool devices = [&]
    {
        const bool made = mknod (at ("probe-null").toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;
        unlink (at ("probe-null").toRawUTF8());
        return made;
    }();

    struct Case
    {
        const char* what;
        bool oldOutput, oldState;          // files there before the render
        std::function<void()> meanwhile;   // what another program does during the render
        const char* says;
        bool needsDevice = false;
    };
    auto text = [this] (const char* name, const char* t) { work.getChildFile (name).replaceWithText (t); };
    // The messages tell two situations apart: "was made at its name" where nothing stood at the
    // start, and "took its name" where an old file was to be replaced and something else is there
    // now.
    const Case cases[] = {
        { "a file made at a new state's name", false, false, [&] { text ("s.bin", "PRECIOUS\n"); }, "a file was made at its name" },
        { "a file moved over the old state", true, true,
          [&]
          {
              // Moving a file over s.bin puts a different file at the name, which can be told by
              // its identity.
              text ("notes", "notes\n");
              rename (at ("notes").toRawUTF8(), at ("s.bin").toRawUTF8());
          },
          "another file took its name" },
        { "the old state rewritten as something else", true, true,
          [&] { std::ofstream (at ("s.bin").toStdString(), std::ios::trunc) << "notes\n"; }, "no longer holds a saved state" },
        { "a FIFO made at a new output's name", false, false, [&] { mkfifo (at ("o.wav").toRawUTF8(), 0644); },
          "a pipe or FIFO was made at its name" },
        { "a link made at a new output's name", false, false, [&] { symlink ("victim.txt", at ("o.wav").toRawUTF8()); },
          "a symbolic link was made at its name" },
        { "a device made at a new output's name", false, false,
          [&] { mknod (at ("o.wav").toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)); }, "a character device was made", true },
        { "the old output swapped for a FIFO", true, false,
          [&]
          {
              // The old file has to go first: mkfifo, like symlink in the next case, fails on a
              // name that exists.
              unlink (at ("o.wav").toRawUTF8());
              mkfifo (at ("o.wav").toRawUTF8(), 0644);
          },
          "a pipe or FIFO took its name" },
        { "the old output swapped for a link", true, false,
          [&]
          {
              unlink (at ("o.wav").toRawUTF8());
              symlink ("victim.txt", at ("o.wav").toRawUTF8());
          },
          "a symbolic link took its name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsDevice && ! devices)
        {
            std::cout << "skipped '" << c.what << "': this user may not make a device node\n";
            continue;
        }
        // unlink removes the name itself: a link goes and the file it leads to is not touched, and
        // a FIFO goes without being opened.
        for (const auto& f : work.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            unlink (f.getFullPathName().toRawUTF8());
        ASSERT_TRUE (victim.replaceWithText ("VICTIM\n"));
        if (c.oldOutput)
            text ("o.wav", "an earlier render\n");
        if (c.oldState)
            writeState (work.getChildFile ("s.bin"));

        const auto pid = spawn (renderer ({ longInput.getFullPathName(), at ("o.wav"), "--state", at ("s.bin"), "--block", "16" }), logs);
        // Both hidden files made and audio on its way: every check is behind.
        waitForRender (pid, work, 2, true);
        c.meanwhile();
        // Listed after the other program's change and while the render is still running, so the
        // hidden files are left out. The listing after the end includes them, so one that was left
        // behind makes the two differ.
        auto expected = entries (work, false);
        const auto r = finish (pid, logs);

        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
        EXPECT_NE (r.err.find (c.says), std::string::npos) << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A render that failed must not claim to have written anything.
        EXPECT_EQ (r.out.find ("wrote:"), std::string::npos) << r.out;
        const auto after = entries (work);
        EXPECT_EQ (listed (after), listed (expected));
        EXPECT_TRUE (after == expected) << "a file changed";
    }
}

TEST_F (RenderCommit, ALinkRetargetedDuringTheRenderIsANameThatChanged)
{
    // o.wav leads to a.wav when it is checked, and to b.wav by the time the render is done: writing a.wav
    // would make 'wrote: o.wav' name a file that does not hold the render.
    for (const bool aExists : { false, true })
    {
        SCOPED_TRACE (aExists ? "a.wav exists" : "a.wav is new");
        for (const auto& f : work.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            unlink (f.getFullPathName().toRawUTF8());
        if (aExists)
            work.getChildFile ("a.wav").replaceWithText ("A\n");
        work.getChildFile ("b.wav").replaceWithText ("B\n");
        // In the round where a.wav is new, the link leads to nothing when the renderer checks it,
        // so both an existing and a dangling target are covered.
        ASSERT_EQ (symlink ("a.wav", at ("o.wav").toRawUTF8()), 0);
        const auto pid = spawn (renderer ({ longInput.getFullPathName(), at ("o.wav"), "--block", "16" }), logs);
        // One hidden file to wait for, not two, as this render has no --state.
        waitForRender (pid, work, 1, true);
        // The new link is made under another name and moved over the old one. rename replaces in a
        // single step, so there is no moment at which o.wav is absent and the renderer could see a
        // gap instead of a new target.
        ASSERT_EQ (symlink ("b.wav", at ("o.new").toRawUTF8()), 0);
        ASSERT_EQ (rename (at ("o.new").toRawUTF8(), at ("o.wav").toRawUTF8()), 0);
        auto expected = entries (work, false);
        const auto r = finish (pid, logs);

        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ (r.out.find ("wrote:"), std::string::npos) << r.out;
        const auto after = entries (work);
        EXPECT_EQ (listed (after), listed (expected));
        EXPECT_TRUE (after == expected) << "a file changed";
    }
}

// The first render gives o.wav its name and is held there; the second then replaces o.wav and
// makes s.bin. When the first goes on, it finds a state it did not expect and must give up without
// touching either file, so the pair never mixes an output from one render with a state from the
// other.
TEST_F (RenderCommit, TwoRendersOfOnePairEndWithBothFilesFromOneOfThem)
{
    if (! canTrace())
        GTEST_SKIP() << "strace can't trace here (ptrace not permitted, or strace missing)";
    // The first render's first rename waits once done, while a second render of the same pair runs whole.
    const auto first = spawn (renderer ({ input.getFullPathName(), at ("o.wav"), "--state", at ("s.bin"), "--set", "xover=60" },
                                        traced ("delay_exit=3000000:when=1", true)),
                              logs);
    // The delay is at the exit of the call, so the kernel has already given the file its name and
    // the test can see it, while the renderer is still waiting for the call to return. The time is
    // in microseconds: 3000000 is three seconds, within which the second render has to finish.
    waitUntil ([&] { return work.getChildFile ("o.wav").exists(); });
    ASSERT_TRUE (work.getChildFile ("o.wav").exists());
    const auto second = render ({ input.getFullPathName(), at ("o.wav"), "--state", at ("s.bin"), "--set", "xover=120" });
    // Read before the first render is let go on, so a later difference can only come from it.
    const auto secondOutput = fileText (work.getChildFile ("o.wav"));
    const auto r = finish (first, logs);

    // The two renders set xover to 60 and 120, so the value in the saved state tells whose it is.
    // A file that holds no readable state gives an empty string, which contains neither.
    auto xoverOf = [] (const juce::File& state)
    {
        juce::MemoryBlock blob;
        state.loadFileAsData (blob);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        return xml == nullptr ? juce::String() : xml->toString();
    };
    ASSERT_EQ (second.code, 0) << second.err;
    EXPECT_TRUE (r.exitedWith (1)) << "the first render must see that its names were taken: " << r.status << "\n" << r.err;
    EXPECT_NE (r.err.find ("a file was made at its name"), std::string::npos) << r.err;
    EXPECT_EQ (fileText (work.getChildFile ("o.wav")), secondOutput) << "the output is the second render's";
    EXPECT_TRUE (xoverOf (work.getChildFile ("s.bin")).contains ("120")) << "the state is the second render's";
    EXPECT_EQ (hiddenIn (work).size(), 0);
}

// An ACL as the kernel stores it: its owner may read and write, one more user and the group may read.
std::string accessList (uid_t reader)
{
    std::string acl;
    // Appends the lowest byte first, as the format wants it on any machine: put (2, 4) adds 02 00
    // 00 00, and put (0x10, 2) adds 10 00.
    auto put = [&acl] (juce::uint32 value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            acl += (char) ((value >> (8 * i)) & 0xff);
    };
    put (2, 4); // version
    // In order: the owner, the named user, the owning group, the mask, everyone else. The kernel
    // takes the entries only in this order, and wants a mask once a user is named. Only the named
    // user has an id, so the others carry the "undefined" one. With eight bytes for each, the list
    // is 4 + 5 * 8 = 44 bytes long.
    const struct { juce::uint32 tag, perm, id; } entries[] = {
        { 0x01, 6, 0xffffffffu }, { 0x02, 4, (juce::uint32) reader }, { 0x04, 4, 0xffffffffu }, { 0x10, 4, 0xffffffffu }, { 0x20, 0, 0xffffffffu },
    };
    for (const auto& e : entries)
    {
        put (e.tag, 2);
        put (e.perm, 2);
        put (e.id, 4);
    }
    return acl;
}

// The length comes from the call and not from a terminator, because an access list contains zero
// bytes and "take 3" is stored without one. Any failure, a value longer than the buffer included,
// reads as "(none)".
std::string attribute (const juce::File& f, const char* name)
{
    char value[256];
    const auto n = getxattr (f.getFullPathName().toRawUTF8(), name, value, sizeof (value));
    return n < 0 ? std::string ("(none)") : std::string (value, (size_t) n);
}

TEST_F (RenderCommit, AReplacedFileKeepsItsOwnerGroupAndExtendedAttributes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the old file to another user";
    const auto mix = work.getChildFile ("mix.wav");
    const auto file = mix.getFullPathName().toStdString();
    ASSERT_TRUE (mix.replaceWithText ("an earlier render\n"));
    // Also finds out whether the filesystem holds such attributes at all; if not, there is nothing
    // to test.
    if (setxattr (file.c_str(), "user.note", "take 3", 6, 0) != 0)
        GTEST_SKIP() << "this filesystem holds no user attributes: " << std::strerror (errno);
    const auto acl = accessList (65534);
    ASSERT_EQ (setxattr (file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << std::strerror (errno);
    ASSERT_EQ (chown (file.c_str(), 65534, 65534), 0);
    // On a file with an access list, chmod changes the list too: the group digit goes to the mask.
    // 0640 gives 6 to the owner, 4 to the mask and 0 to the others, which is what accessList() put
    // there, so the list can still be compared byte for byte below.
    ASSERT_EQ (chmod (file.c_str(), 0640), 0);

    // Root keeps all of it.
    const auto r = runCommand (renderer ({ input.getFullPathName(), mix.getFullPathName() }), logs);
    ASSERT_TRUE (r.exitedWith (0)) << r.status << "\n" << r.err;
    EXPECT_EQ (r.err.find ("warning"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ (stat (file.c_str(), &st), 0);
    EXPECT_EQ (st.st_uid, 65534u);
    EXPECT_EQ (st.st_gid, 65534u);
    EXPECT_EQ (st.st_mode & 0777, 0640u);
    EXPECT_EQ (attribute (mix, "user.note"), "take 3");
    EXPECT_EQ (attribute (mix, "system.posix_acl_access"), acl);
    EXPECT_GT (readBack (mix).getNumSamples(), 0);

    // Another user replacing root's file in a folder open to all keeps the group, which is theirs, and the
    // attribute, but can't give the file to root: one warning line says so, and the render succeeds.
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (chmod (work.getFullPathName().toRawUTF8(), 0777), 0);
    ASSERT_EQ (chmod (input.getFullPathName().toRawUTF8(), 0644), 0);
    // Without the list, the group digit of the 0664 set below is the group's own right again and
    // not a mask.
    ASSERT_EQ (removexattr (file.c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ (chown (file.c_str(), 0, 65534), 0);
    ASSERT_EQ (chmod (file.c_str(), 0664), 0);
    // setpriv becomes the renderer through exec, so the status is the renderer's own. The log
    // files are opened before the change of user, so nobody needs no right to the logs folder.
    const auto asNobody = runCommand (renderer ({ input.getFullPathName(), mix.getFullPathName() },
                                                { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" }),
                                      logs);
    ASSERT_TRUE (asNobody.exitedWith (0)) << asNobody.status << "\n" << asNobody.err;
    // The names are those the system has for the ids, so this expects user and group 65534 to be
    // called nobody and nogroup.
    EXPECT_NE (asNobody.err.find ("warning: the new '" + file + "' is owned by nobody:nogroup, not root:nogroup"), std::string::npos)
        << asNobody.err;
    EXPECT_EQ (std::count (asNobody.err.begin(), asNobody.err.end(), '\n'), 1) << asNobody.err;
    ASSERT_EQ (stat (file.c_str(), &st), 0);
    EXPECT_EQ (st.st_gid, 65534u);
    EXPECT_EQ (st.st_mode & 0777, 0664u);
    EXPECT_EQ (attribute (mix, "user.note"), "take 3");
}

TEST_F (RenderCommit, AReplacedFileEndsWithExactlyTheOldAccessList)
{
    // A folder whose default access list lets another user read and write what is made in it.
    const auto folder = work.getFullPathName().toStdString();
    const auto shared = accessList (65534);
    if (setxattr (folder.c_str(), "system.posix_acl_default", shared.data(), shared.size(), 0) != 0)
        GTEST_SKIP() << "this filesystem holds no access lists: " << std::strerror (errno);
    const auto mix = work.getChildFile ("mix.wav");
    const auto file = mix.getFullPathName().toStdString();
    ASSERT_TRUE (mix.replaceWithText ("an earlier render\n"));
    // mix.wav was made in the folder after its default list was set, so it inherited one, and that
    // the removal succeeds proves it. The renderer's new file is made in the same folder and can
    // inherit one just so, which would open a private file to another user if it were kept.
    ASSERT_EQ (removexattr (file.c_str(), "system.posix_acl_access"), 0) << std::strerror (errno);
    ASSERT_EQ (chmod (file.c_str(), 0640), 0);

    // A private file stays private: no access list, as before, and its own mode.
    const auto r = runCommand (renderer ({ input.getFullPathName(), mix.getFullPathName() }), logs);
    ASSERT_TRUE (r.exitedWith (0)) << r.status << "\n" << r.err;
    EXPECT_EQ (r.err.find ("warning"), std::string::npos) << r.err;
    EXPECT_EQ (attribute (mix, "system.posix_acl_access"), "(none)");
    struct stat st {};
    ASSERT_EQ (stat (file.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0640u);

    // A new file gets what the folder gives.
    const auto fresh = work.getChildFile ("fresh.wav");
    const auto made = runCommand (renderer ({ input.getFullPathName(), fresh.getFullPathName() }), logs);
    ASSERT_TRUE (made.exitedWith (0)) << made.status << "\n" << made.err;
    // The counterpart: with no old file to copy from, the inherited list has to stay.
    EXPECT_NE (attribute (fresh, "system.posix_acl_access"), "(none)");
}

// After a commit that failed, each old file is under its own name or in the hidden file the one-line error
// names; nothing else is left in the folder.
void expectOldFilesFindable (const Ran& r, const juce::File& folder, const std::map<std::string, std::string>& old)
{
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::set<std::string> named;
    for (const auto& [name, bytes] : old)
    {
        const auto full = folder.getChildFile (name).getFullPathName().toStdString();
        // The name in the message is the full path, which keeps the two files apart. For o.wav in
        // /d it looks for: the old contents of '/d/o.wav' are in '
        const auto kept = namedAfter (r.err, "the old contents of '" + full + "' are in '");
        if (kept != juce::File())
        {
            named.insert (kept.getFileName().toStdString());
            EXPECT_EQ (fileText (kept), bytes) << "the hidden file the error names holds the old " << name;
        }
        else
            EXPECT_EQ (fileText (folder.getChildFile (name)), bytes) << name << " keeps its old contents";
    }
    // Looks at it from the other side: a hidden file that the error does not mention would be one
    // the user never learns of.
    for (const auto& f : hiddenIn (folder))
        EXPECT_EQ (named.count (f.getFileName().toStdString()), 1u) << f.getFileName() << " is left and not named: " << r.err;
}

// Each rename of the commit fails, and the one after it too (the first step to put things back): the user's
// files survive every such pair.
void failEveryRenamePair (const juce::File& folder, const juce::File& in, const juce::File& logs, int renames,
                          const std::function<void()>& restore)
{
    const auto out = folder.getChildFile ("o.wav"), state = folder.getChildFile ("s.bin");
    // For n = 2 the first rename succeeds, and the second and third fail: one in the commit, and
    // one in what follows it. `renames` is how far the sweep goes and need not be the exact number
    // a commit makes, as a render that succeeds is accepted below.
    for (int n = 1; n <= renames; ++n)
    {
        SCOPED_TRACE ("renames " + std::to_string (n) + " and " + std::to_string (n + 1) + " fail");
        for (const auto& f : hiddenIn (folder))
            f.deleteFile();
        // The old files are made anew in each round and read after that, since the round before
        // may have moved or replaced them.
        restore();
        const std::map<std::string, std::string> old { { "o.wav", fileText (out) }, { "s.bin", fileText (state) } };
        const auto r = runCommand (
            renderer ({ in.getFullPathName(), out.getFullPathName(), "--state", state.getFullPathName() },
                      traced ("error=EIO:when=" + std::to_string (n) + ".." + std::to_string (n + 1))),
            logs);
        // A render may still succeed, for instance when n lies past its last rename and nothing
        // was injected. Success then has to be complete: a new output, and no hidden file.
        if (r.exitedWith (0))
        {
            EXPECT_NE (fileText (out), old.at ("o.wav"));
            EXPECT_EQ (hiddenIn (folder).size(), 0);
            continue;
        }
        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.err;
        // The system's text for EIO: the message must give the cause that was injected and not
        // only say that something failed.
        EXPECT_NE (r.err.find ("Input/output error"), std::string::npos) << r.err;
        expectOldFilesFindable (r, folder, old);
    }
}

TEST_F (RenderCommit, ARollbackThatFailsLeavesTheOldFileAndNamesIt)
{
    if (! canTrace())
        GTEST_SKIP() << "strace can't trace here (ptrace not permitted, or strace missing)";
    failEveryRenamePair (work, input, logs, 4,
                         [this]
                         {
                             work.getChildFile ("o.wav").replaceWithText ("an earlier render\n");
                             writeState (work.getChildFile ("s.bin"));
                         });
}

TEST_F (RenderCommitOnExfat, ARollbackThatFailsLeavesTheOldFileAndNamesIt)
{
    if (! canTrace())
        GTEST_SKIP() << "strace can't trace here (ptrace not permitted, or strace missing)";
    // This fixture has no logs folder of its own. It goes in the ordinary scratch folder, off the
    // volume, whose contents are being checked.
    const auto logs = dir.getChildFile ("logs");
    ASSERT_TRUE (logs.createDirectory());
    failEveryRenamePair (volume, input, logs, 8,
                         [this]
                         {
                             volume.getChildFile ("o.wav").replaceWithText ("an earlier render\n");
                             ASSERT_EQ (render ({ input.getFullPathName(), dir.getChildFile ("scratch.wav").getFullPathName(),
                                                  "--state", volume.getChildFile ("s.bin").getFullPathName() })
                                            .code,
                                        0);
                         });
}

TEST_F (RenderCommit, AFolderLockedDuringTheRenderKeepsNoFullHiddenFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to lock a folder with chattr, and to run without privileges over a folder it owns";
    struct Case
    {
        const char* what;
        const char* lock;
        const char* unlock;
    };
    // Quoted because the commands below go through a shell.
    const auto folder = "'" + work.getFullPathName().toStdString() + "'";
    // Taking away the write permission stops a user without privileges from adding, renaming or
    // removing names in the folder. The immutable flag stops root as well.
    const Case cases[] = {
        { "made read-only", "chmod 555 ", "chmod 755 " },
        { "made immutable", "chattr +i ", "chattr -i " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& f : work.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
        // JUCE writes line ends as \r\n unless told otherwise. The last argument keeps the file at
        // exactly "OLD\n", which is compared at the end.
        ASSERT_TRUE (work.getChildFile ("o.wav").replaceWithText ("OLD\n", false, false, "\n"));
        // Root without its privileges meets a folder's permissions as its owner does.
        const auto pid = spawn (renderer ({ longInput.getFullPathName(), at ("o.wav"), "--block", "16" },
                                          { "setpriv", "--bounding-set=-all", "--inh-caps=-all" }),
                                logs);
        waitForRender (pid, work, 1, true);
        if (std::system ((c.lock + folder + " 2> /dev/null").c_str()) != 0)
        {
            // The render is still running: it is ended and waited for here, so that it can't write
            // into the folder or the logs of the next case.
            kill (pid, SIGTERM);
            finish (pid, logs);
            std::cout << "skipped '" << c.what << "': " << c.lock << "is not permitted here\n";
            continue;
        }
        const auto r = finish (pid, logs);
        // Before any check, so that the folder can be emptied and removed whatever the checks
        // find.
        std::system ((c.unlock + folder).c_str());

        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A render made without a name leaves nothing; a hidden one that can't go is emptied and named.
        for (const auto& f : hiddenIn (work))
        {
            // The lock prevents the removal of a name, but a file that is already open can still
            // be cut to nothing, so no full-size render stays behind.
            EXPECT_EQ (f.getSize(), 0) << f.getFileName();
            EXPECT_NE (r.err.find (f.getFileName().toStdString() + "' could not be removed"), std::string::npos) << r.err;
        }
        EXPECT_EQ (fileText (work.getChildFile ("o.wav")), "OLD\n");
    }
}

TEST_F (RenderCommit, ASignalDuringTheCommitEndsTheProcessOnceWhatWasWrittenIsPrinted)
{
    if (! canTrace())
        GTEST_SKIP() << "strace can't trace here (ptrace not permitted, or strace missing)";
    // The output's rename is done and waits a second to return: the signal comes then.
    const auto tracer = spawn (renderer ({ input.getFullPathName(), at ("o.wav"), "--state", at ("s.bin") },
                                         traced ("delay_exit=1000000:when=1", true)),
                               logs);
    const auto renderPid = childOf (tracer);
    // kill with -1 would signal every process this user may signal, so a renderer that was not
    // found must stop the test here.
    ASSERT_GT (renderPid, 0);
    waitUntil ([&] { return work.getChildFile ("o.wav").exists(); });
    // Sent to the renderer and not to strace, whose pid is the one spawn() returned.
    kill (renderPid, SIGTERM);
    const auto r = finish (tracer, logs);

    // strace ends by the same signal as the program it traced, so the status it leaves speaks for
    // the renderer. That both files and both lines of output are there shows that the signal took
    // effect only after the commit and its report were done.
    EXPECT_TRUE (r.endedBy (SIGTERM)) << r.status << "\n" << r.out << r.err;
    EXPECT_NE (r.out.find ("wrote:    " + at ("o.wav").toStdString()), std::string::npos) << r.out;
    EXPECT_NE (r.out.find ("state:    " + at ("s.bin").toStdString()), std::string::npos) << r.out;
    EXPECT_GT (readBack (work.getChildFile ("o.wav")).getNumSamples(), 0);
    EXPECT_TRUE (orvel::render::isSavedState (work.getChildFile ("s.bin")));
    EXPECT_EQ (hiddenIn (work).size(), 0);
}

TEST_F (RenderCommit, AfterAKillDuringTheCommitNoPartFileHoldsAnOldFile)
{
    if (! canTrace())
        GTEST_SKIP() << "strace can't trace here (ptrace not permitted, or strace missing)";
    // The old files exist here, so the commit is made of renames, and linkat is not traced. The
    // delay holds the chosen rename for two seconds after it took effect.
    for (int step = 1; step <= 2; ++step)
    {
        SCOPED_TRACE ("killed as rename " + std::to_string (step) + " returns");
        for (const auto& f : work.findChildFiles (juce::File::findFiles, false, "*"))
            f.deleteFile();
        // Exactly "\n" again: the wait below compares with this text, and a \r\n in the file would
        // end it at once.
        ASSERT_TRUE (work.getChildFile ("o.wav").replaceWithText ("an earlier render\n", false, false, "\n"));
        writeState (work.getChildFile ("s.bin"));
        const auto oldState = fileText (work.getChildFile ("s.bin"));
        const auto tracer = spawn (renderer ({ input.getFullPathName(), at ("o.wav"), "--state", at ("s.bin") },
                                             traced ("delay_exit=2000000:when=" + std::to_string (step))),
                                   logs);
        const auto renderPid = childOf (tracer);
        ASSERT_GT (renderPid, 0);
        // An absent o.wav reads as empty and ends the wait too, so this also holds if the old file
        // is moved away before the new one takes its name.
        waitUntil ([&] { return fileText (work.getChildFile ("o.wav")) != "an earlier render\n"; });
        // SIGKILL can't be caught, so the renderer puts nothing back and removes nothing: the
        // folder stays as the commit had it at that moment.
        kill (renderPid, SIGKILL);
        const auto r = finish (tracer, logs);
        ASSERT_TRUE (r.endedBy (SIGKILL)) << r.status << "\n" << r.out << r.err;

        // Every .part file may go: the old contents are still under a name that is not one.
        for (const auto& f : work.findChildFiles (juce::File::findFiles, false, ".orvel-*.part"))
            f.deleteFile();
        // Collects contents and not names, because the old files may stand under their own names
        // or under hidden ones. Either will do as long as the text is still there.
        std::set<std::string> kept;
        for (const auto& [name, bytes] : entries (work))
            kept.insert (bytes);
        EXPECT_EQ (kept.count ("an earlier render\n"), 1u) << "the old output is gone: " << listed (entries (work));
        EXPECT_EQ (kept.count (oldState), 1u) << "the old state is gone: " << listed (entries (work));
    }
}
} // namespace
