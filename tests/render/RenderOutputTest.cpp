// Where the renderer's results go: files appear whole or not at all, whatever fails or interrupts the render.
#include "RenderTestSupport.h"
#include "Destinations.h"
#include "Settings.h"
#include "editor/SwitchLabels.h"
#include "engine/PluginProcessor.h"

#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace
{
using namespace orvel::render::testing;

// What a child left behind: `status` is the raw word from waitpid, not an exit code, so a child
// that ended with code 1 holds 256 here. Test it with `exitedWith` or the WIF macros. A child
// killed by a signal matches no exit code, and neither does the -1 that `runInChild` puts in when
// the fork fails.
struct ChildOutcome
{
    int status = 0;
    std::string out, err;

    bool exitedWith (int code) const { return WIFEXITED (status) && WEXITSTATUS (status) == code; }
};

// Forks; the child runs `prepare` (limits, privileges), then the command, and sends back what it printed.
// With `builtProgram`, the child runs the built renderer instead, which then starts as from a shell (its
// own signal handlers, nothing inherited from renders this test process ran itself), and all it prints
// comes back as `err`.
pid_t startChild (const juce::StringArray& args, const std::function<void()>& prepare, int& readEnd,
                  bool builtProgram = false)
{
    // The pipe carries text from the child to the parent. If it cannot be made, -1 is returned as
    // for a failed fork, and `readEnd` keeps the caller's value.
    int fds[2];
    if (pipe (fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0)
    {
        close (fds[0]);
        // Runs after the fork, so a limit, umask, working folder or user id set here touches the
        // child and not the test process. It also comes before execv, which keeps limits, ignored
        // signals and the process group for the built program.
        prepare();
        if (builtProgram)
        {
            // Both streams go into the one pipe with no zero byte between them, which is why
            // `finishChild` hands everything back as `err`. The first descriptor can be closed
            // afterwards because the two copies keep the pipe open.
            dup2 (fds[1], 1);
            dup2 (fds[1], 2);
            close (fds[1]);
            std::vector<std::string> words { ORVEL_RENDER_COMMAND };
            for (const auto& a : args)
                words.push_back (a.toStdString());
            // The pointers lead into the strings of `words`, so they are taken in a second loop,
            // once that vector has stopped growing. Growing it could move the strings and leave
            // earlier pointers dangling. execv needs the null pointer at the end.
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back (w.data());
            argv.push_back (nullptr);
            execv (ORVEL_RENDER_COMMAND, argv.data());
            // Reached when execv fails. `_exit` ends the child on the spot, so it neither goes on
            // with the remaining tests nor runs the exit handlers it inherited from the test
            // process.
            _exit (127);
        }
        const auto r = render (args);
        // Errors first, then a zero byte, then standard output: one pipe carries both and
        // `finishChild` splits at the first zero.
        const auto message = r.err + '\0' + r.out;
        // A write to a pipe may take fewer bytes than offered, so the loop goes on from where the
        // last one stopped. On an error the rest is dropped, and the parent sees a shortened text.
        for (size_t done = 0; done < message.size();)
        {
            const auto n = write (fds[1], message.data() + done, message.size() - done);
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        _exit (r.code);
    }
    // The parent has to give up its copy of the writing end. While it stayed open, the read loop
    // in `finishChild` would not see the end of the text even after the child had gone.
    close (fds[1]);
    readEnd = fds[0];
    return pid;
}

// Collects what the child wrote, then reaps it; call it once for a child from `startChild`.
// Reading comes before waitpid because a child that writes more than the pipe holds blocks until
// someone reads, and waiting for its exit first would then hang both processes.
ChildOutcome finishChild (pid_t pid, int readEnd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read (readEnd, buf, sizeof (buf))) > 0;)
        text.append (buf, (size_t) n);
    close (readEnd);
    ChildOutcome outcome;
    waitpid (pid, &outcome.status, 0);
    // "bad\0wrote: x" becomes err "bad" and out "wrote: x". Text without a zero byte, as the built
    // program or a child killed early gives, goes to `err` whole, since substr with npos as its
    // length takes everything.
    const auto split = text.find ('\0');
    outcome.err = text.substr (0, split);
    outcome.out = split == std::string::npos ? std::string() : text.substr (split + 1);
    return outcome;
}

// Starts a child on `render` inside the forked process and waits for its end. Tests that must act
// while the render is running call `startChild` and `finishChild` themselves and do their work
// between the two.
ChildOutcome runInChild (const juce::StringArray& args, const std::function<void()>& prepare)
{
    int readEnd = -1;
    const pid_t pid = startChild (args, prepare, readEnd);
    if (pid < 0)
        return { -1, {}, "fork failed" };
    return finishChild (pid, readEnd);
}

// A child's refusal before rendering: its status, the reason on stderr, nothing on stdout, and every file
// of `folder` as it was.
void expectRefusedUntouched (const ChildOutcome& r, int code, const std::string& says, const juce::File& folder,
                             const std::map<juce::String, juce::MemoryBlock>& before)
{
    EXPECT_TRUE (r.exitedWith (code)) << r.status << "\n" << r.out << r.err;
    EXPECT_NE (r.err.find (says), std::string::npos) << r.err;
    EXPECT_EQ (r.out, "") << "refused before rendering";
    const auto after = snapshot (folder);
    // The names are compared first because a stray or lost file then shows by name in the failure;
    // comparing the whole maps also catches a file whose bytes changed under the same name.
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
}

// A file size limit as a full disk gives it: the write that crosses it fails with EFBIG instead of a signal.
std::function<void()> fileSizeLimit (juce::int64 bytes)
{
    // `bytes` is captured by value, as the returned function runs after this call has ended. The
    // limit holds for each file by itself, not for their sum: with 999, a file of 999 bytes can be
    // written whole while one of 1000 fails at its last byte.
    return [bytes]
    {
        signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { (rlim_t) bytes, (rlim_t) bytes };
        setrlimit (RLIMIT_FSIZE, &limit);
    };
}

// Folder permissions as an ordinary user meets them, also when the tests run as root.
void withoutFilePrivileges()
{
    // Process 0 means the caller. The two zeroed entries, 32 capabilities in each, clear the
    // effective, permitted and inheritable sets. Without this, root would write into a read-only
    // folder regardless of its mode, and the refusal under test would not come.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    syscall (SYS_capset, &header, data);
}

// A saved-state envelope as JUCE writes one (magic, the text's length, the text and a zero) around any text.
bool writeStateEnvelope (const juce::File& f, const std::string& text)
{
    // The length counts the text without its closing zero: "<a></a>" is 7 bytes and gives an
    // envelope of 4 + 4 + 7 + 1 = 16. The envelope is well formed whatever the text is, so a
    // refusal has to come from looking at the text itself.
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) text.size());
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    return f.replaceWithData (blob.getData(), blob.getDataSize());
}

// Runs a child in its own mount namespace with `from` mounted a second time at `at`; exit 77 if it may not.
std::function<void()> bindMounted (const juce::File& from, const juce::File& at)
{
    // Turned into plain strings that the returned function owns, because it runs later, in the
    // child, when the two File references may no longer be valid.
    const auto source = from.getFullPathName().toStdString(), target = at.getFullPathName().toStdString();
    return [source, target]
    {
        // The order matters. The child first gets a mount namespace of its own, then makes every
        // mount in it private, and only then binds the folder. Without the middle step a shared
        // root would pass the new mount on to the rest of the system. The mount goes away with the
        // child's namespace.
        if (unshare (CLONE_NEWNS) != 0 || mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount (source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit (77);
    };
}

// Uses lstat, so a symbolic link is reported as a link and not as the file it leads to. A name
// that cannot be looked up gives 0, which carries no file type and so equals none of the modes the
// tests expect.
mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? st.st_mode : 0;
}

class RenderOutput : public ScratchFolder
{
};

TEST_F (RenderOutput, AWriteThatFailsAtTheLastBytesLeavesEveryFileAsItWas)
{
    // A silent, short input makes a FLAC file smaller than the state blob, so the limit can hit the state alone.
    juce::WavAudioFormat wav;
    juce::AudioBuffer<float> silence (1, 800);
    silence.clear();
    writeWithJuce (wav, dir.getChildFile ("quiet.wav"), silence, 8000.0, 16);
    const auto in = input.getFullPathName();

    // One render and the file in it that is to fail. For the state case the audio is named in
    // `fits`, so that the test can tell the failure comes from the state and not from the audio.
    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* limited; // the file whose last byte does not fit
        const char* fits = nullptr; // a file written before it, which must fit
    };
    const Case cases[] = {
        { "16-bit WAV", { in, path ("out.wav") }, "out.wav" },
        { "24-bit WAV", { in, path ("out.wav"), "--bits", "24" }, "out.wav" },
        { "float WAV", { in, path ("out.wav"), "--bits", "32" }, "out.wav" },
        { "AIFF", { in, path ("out.aiff") }, "out.aiff" },
        { "FLAC", { in, path ("out.flac") }, "out.flac" },
        { "state file", { path ("quiet.wav"), path ("small.flac"), "--state", path ("s.state") }, "s.state", "small.flac" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same render without a limit gives the sizes. Its files then stand for earlier results that
        // must survive (the audio made distinct, the state left as a state so it may be replaced).
        const auto first = render (c.args);
        ASSERT_EQ (first.code, 0) << first.err;
        // One byte short of the full size: a file of 1000 bytes gets a limit of 999, so everything
        // but its end can be written. That is the latest point at which a write can fail.
        const auto limit = dir.getChildFile (c.limited).getSize() - 1;
        if (c.fits != nullptr)
        {
            // The limit applies to both files of the render. Were the audio as large as the limit
            // or larger, it would fail first and the state's own failure would go untested.
            ASSERT_LT (dir.getChildFile (c.fits).getSize(), limit) << c.fits << " must fit under the limit";
        }
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "out.*;small.*"))
            ASSERT_TRUE (f.replaceWithText ("an earlier render\n"));
        const auto before = snapshot (dir);

        // The limit is set in a child because an unprivileged process cannot raise its hard limit
        // again, and it would hold for the test's own files too.
        const auto r = runInChild (c.args, fileSizeLimit (limit));
        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
        EXPECT_NE (r.err.find ("File too large"), std::string::npos) << r.err;
        // Standard output need not be empty here, unlike in the refusals: the render has already
        // run when the write fails. What must be missing is the line that claims a file was
        // written.
        EXPECT_EQ (r.out.find ("wrote:"), std::string::npos) << r.out;
        const auto after = snapshot (dir);
        EXPECT_EQ (names (after), names (before));
        EXPECT_TRUE (after == before) << "a file changed";
    }
}

TEST_F (RenderOutput, ASignalThatEndsTheRenderRemovesTheUnfinishedFiles)
{
    // Long enough that the render is still running when the signal comes.
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("long.wav"), sine (2, 48000.0, 40.0, 55.0, 0.5f), 48000.0, 16);
    const auto before = snapshot (dir);

    // Every signal whose default action ends the process, the ones that also dump core included.
    for (const int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,
                           SIGPWR, SIGSTKFLT, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGRTMIN, SIGRTMAX })
    {
        SCOPED_TRACE (strsignal (sig));
        int readEnd = -1;
        // Started as the built program, with its own signal handlers. Neither destination exists
        // beforehand, so any trace of them, finished or hidden, shows up later as an extra name.
        const pid_t pid = startChild ({ path ("long.wav"), path ("out.wav"), "--state", path ("s.state") },
                                      [sig]
                                      {
                                          // As from an interactive shell, even if the tests run under nohup.
                                          struct sigaction current {};
                                          // With a null new action, sigaction just reports the
                                          // current one. An ignored signal stays ignored across
                                          // execv, so it has to be set back to its default here
                                          // for the program to start as it would from a shell.
                                          sigaction (sig, nullptr, &current);
                                          if (current.sa_handler == SIG_IGN)
                                              signal (sig, SIG_DFL);
                                          // No core file in the test's folder from the signals that dump one.
                                          const rlimit noCore { 0, 0 };
                                          setrlimit (RLIMIT_CORE, &noCore);
                                          prctl (PR_SET_DUMPABLE, 0);
                                      },
                                      readEnd, true);
        ASSERT_GT (pid, 0);

        // Signalled as soon as anything of the render shows in the folder.
        waitForRender (pid, dir, 2);
        kill (pid, sig);
        const auto r = finishChild (pid, readEnd);

        // The process must be reported as killed by this very signal. A handler that removed the
        // files and then called exit would fail here, as the caller could no longer tell what
        // ended the render.
        EXPECT_TRUE (WIFSIGNALED (r.status) && WTERMSIG (r.status) == sig) << "status " << r.status << "\n" << r.out << r.err;
        EXPECT_EQ (names (snapshot (dir)), names (before));
    }
}

TEST_F (RenderOutput, RefusesDestinationsBeforeRenderingAndTouchesNothing)
{
    const auto in = input.getFullPathName();
    const auto out = path ("out.wav");
    ASSERT_TRUE (dir.getChildFile ("real").createDirectory());
    // `alias` leads to `real`, so real/out.wav and alias/out.wav are one file under two spellings,
    // and comparing the text of the names would not show it. loop.wav leads to itself, so
    // following it cannot end.
    ASSERT_EQ (symlink (path ("real").toRawUTF8(), path ("alias").toRawUTF8()), 0);
    ASSERT_EQ (symlink ("loop.wav", path ("loop.wav").toRawUTF8()), 0);
    ASSERT_TRUE (dir.getChildFile ("my.state").replaceWithText ("notes, not a state\n"));
    ASSERT_TRUE (dir.getChildFile ("magic-only.state").replaceWithText ("VC2!and then no state"));
    // 50,000 opening and 50,000 closing tags make 350,000 bytes of valid XML in one deep column. A
    // reader that calls itself once per level could run out of stack, so the check has to turn
    // this file down without crashing.
    std::string nested;
    for (int i = 0; i < 50000; ++i)
        nested += "<a>";
    for (int i = 0; i < 50000; ++i)
        nested += "</a>";
    ASSERT_TRUE (writeStateEnvelope (dir.getChildFile ("nested.state"), nested));
    ASSERT_TRUE (writeStateEnvelope (dir.getChildFile ("other.state"), "<SomeOtherPluginState gain=\"1\"/>"));
    juce::FlacAudioFormat flac;
    writeWithJuce (flac, dir.getChildFile ("mix-final.flac"), sine (2, 44100.0, 0.2, 110.0, 0.3f), 44100.0, 16);
    const auto before = snapshot (dir);

    // Exit code 1 goes with destinations that cannot be used, 2 with an empty name or preset on
    // the command line. The two long names are one byte past what a folder takes: 252 + 4 and 250
    // + 6 both make 256, where 255 is the most.
    const Refusal cases[] = {
        { "state names the output through a linked folder", { in, path ("real/out.wav"), "--state", path ("alias/out.wav") }, 1, "must differ" },
        { "output names the state through a linked folder", { in, path ("alias/out.wav"), "--state", path ("real/out.wav") }, 1, "must differ" },
        { "state over a file that is not a state", { in, out, "--state", path ("my.state") }, 1, "not a saved state" },
        { "state over an audio file", { in, out, "--state", path ("mix-final.flac") }, 1, "not a saved state" },
        { "state over a file with only the magic", { in, out, "--state", path ("magic-only.state") }, 1, "not a saved state" },
        { "state over XML nested 50,000 deep", { in, out, "--state", path ("nested.state") }, 1, "not a saved state" },
        { "state over another program's state", { in, out, "--state", path ("other.state") }, 1, "not a saved state" },
        { "output names a folder", { in, path ("newdir.wav") + "/" }, 1, "names a folder" },
        { "output is a link to itself", { in, path ("loop.wav") }, 1, "Too many levels of symbolic links" },
        { "state names a folder", { in, out, "--state", path ("newdir.state") + "/" }, 1, "names a folder" },
        { "output name longer than the folder takes", { in, path (std::string (252, 'o').c_str()) + ".wav" }, 1, "too long" },
        { "state name longer than the folder takes", { in, out, "--state", path (std::string (250, 's').c_str()) + ".state" }, 1, "too long" },
        { "state folder missing", { in, out, "--state", path ("nope/s.state") }, 1, "does not exist" },
        { "empty input name", { "", out }, 2, "empty" },
        { "empty output name", { in, "" }, 2, "empty" },
        { "empty name after -i", { "-i", "", out }, 2, "empty file" },
        { "empty name after -o", { in, "-o", "" }, 2, "empty file" },
        { "empty preset", { in, out, "--preset", "" }, 2, "empty preset" },
        { "empty state name", { in, out, "--state", "" }, 2, "empty file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = render (c.args);
        expectRefusal (r, c.code, c.says);
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_FALSE (dir.getChildFile ("newdir.wav").exists() || dir.getChildFile ("newdir.state").exists());
        const auto after = snapshot (dir);
        EXPECT_EQ (names (after), names (before));
        EXPECT_TRUE (after == before) << "a file changed";
        // Looked at separately because the first two cases aim into this folder, directly or
        // through `alias`, while the comparison above is of the folder that contains it.
        EXPECT_TRUE (snapshot (dir.getChildFile ("real")).empty());

        // Each case starts from the same folder, whatever the one before it did.
        for (const auto& f : dir.getChildFile ("real").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            f.deleteRecursively();
        // Removes files that were not there at the start. Together with the restoring loop below,
        // this keeps one failed case from making the following ones fail as well.
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
            if (before.count (f.getFileName()) == 0)
                f.deleteFile();
        // Not const, because the lookup by name below uses operator[], which adds an empty block
        // for a name it does not find. Files whose bytes still match are left alone; the others
        // get their first contents back.
        auto now = snapshot (dir);
        for (const auto& [name, bytes] : before)
            if (dir.getChildFile (name).existsAsFile() && ! (now[name] == bytes))
                dir.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
    }
}

TEST_F (RenderOutput, AFolderThatTakesNoFileStopsTheRenderBeforeAnythingIsWritten)
{
    const auto locked = dir.getChildFile ("locked");
    ASSERT_TRUE (locked.createDirectory());
    ASSERT_TRUE (locked.setReadOnly (true));
    const auto in = input.getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
    };
    // In the second case the output's own folder can be written and only the state's cannot. The
    // refusal must still come before out.wav or a hidden file for it appears in the main folder.
    const Case cases[] = {
        { "output folder", { in, path ("locked/out.wav") } },
        { "state folder", { in, path ("out.wav"), "--state", path ("locked/s.state") } },
    };
    const auto before = snapshot (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Run without capabilities, since the folder's missing write permission would not stop
        // root.
        const auto r = runInChild (c.args, withoutFilePrivileges);
        EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
        EXPECT_NE (r.err.find ("cannot write in folder '" + locked.getFullPathName().toStdString() + "'"), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_EQ (names (snapshot (dir)), names (before));
        EXPECT_TRUE (snapshot (locked).empty());
    }
    // The loop uses EXPECT and not ASSERT, so this line is reached after a failed case too and the
    // folder gets its write permission back.
    locked.setReadOnly (false);
}

TEST_F (RenderOutput, AFolderMountedTwiceIsStillOneFolder)
{
    const auto work = dir.getChildFile ("work"), alias = dir.getChildFile ("alias");
    ASSERT_TRUE (work.createDirectory());
    ASSERT_TRUE (alias.createDirectory());
    ASSERT_TRUE (work.getChildFile ("old.wav").replaceWithText ("an earlier render\n"));
    // Taken of `work`, where the files are. The second mount exists in the child's namespace
    // alone, so for this process `alias` stays an ordinary empty folder.
    const auto before = snapshot (work);
    const auto in = input.getFullPathName();
    auto at = [] (const juce::File& folder, const char* name) { return folder.getChildFile (name).getFullPathName(); };

    // No symbolic link is involved, so resolving the paths still leaves two different names for
    // one folder. The first two cases name files that do not exist yet, which means there is no
    // file to compare and the folders themselves must be recognised as one.
    const Refusal cases[] = {
        { "state names a new output", { in, at (work, "o.wav"), "--state", at (alias, "o.wav") }, 1, "must differ" },
        { "output names a new state", { in, at (alias, "s.wav"), "--state", at (work, "s.wav") }, 1, "must differ" },
        { "state names an existing output", { in, at (work, "old.wav"), "--state", at (alias, "old.wav") }, 1, "must differ" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = runInChild (c.args, bindMounted (work, alias));
        // 77 is the code `bindMounted` ends with when it lacks the rights. The whole test is then
        // skipped, since without the mount the two names really are different files.
        if (r.exitedWith (77))
            GTEST_SKIP() << "cannot bind-mount a folder here (needs root and a private mount namespace)";
        expectRefusedUntouched (r, c.code, c.says, work, before);
    }
}

// The state's name becomes a folder once the render has begun, after every check before it: the render
// fails and the output in `folder` keeps its old contents, with no hidden file left.
void expectStateFolderLeavesOutput (const juce::File& folder, const juce::File& longInput)
{
    ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render\n"));
    const auto before = snapshot (folder);

    int readEnd = -1;
    const pid_t pid = startChild ({ longInput.getFullPathName(), folder.getChildFile ("out.wav").getFullPathName(), "--state",
                                    folder.getChildFile ("s.state").getFullPathName() },
                                  [] {}, readEnd);
    ASSERT_GT (pid, 0);
    // The moment matters. Before this, the checks made ahead of rendering would find the folder
    // and refuse, which is another path. After the render has finished, the state would already
    // have its name and there would be nothing left to fail.
    waitForRender (pid, folder, 2);
    // A file cannot be renamed onto a folder, so this blocks the state at the very end, when its
    // contents are ready. The output is just as ready by then, and must not be left replaced on
    // its own.
    ASSERT_TRUE (folder.getChildFile ("s.state").createDirectory());
    const auto r = finishChild (pid, readEnd);

    EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
    EXPECT_NE (r.err.find ("s.state"), std::string::npos) << r.err;
    EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ (r.out.find ("wrote:"), std::string::npos) << r.out;
    auto after = snapshot (folder);
    EXPECT_TRUE (folder.getChildFile ("s.state").isDirectory());
    // This folder was made by the test and not by the render, so it is taken out before the
    // comparison. Anything else that is new still counts as a failure.
    after.erase ("s.state");
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
    folder.getChildFile ("s.state").deleteRecursively();
}

TEST_F (RenderOutput, AStateThatCannotTakeItsNameLeavesTheOutputAsItWas)
{
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("long.wav"), sine (2, 48000.0, 40.0, 55.0, 0.5f), 48000.0, 16);
    const auto work = dir.getChildFile ("work");
    ASSERT_TRUE (work.createDirectory());
    // The same check runs on an exFAT volume in a later test. Here it covers the ordinary scratch
    // folder, where the filesystem may offer other ways to put two files in place.
    expectStateFolderLeavesOutput (work, dir.getChildFile ("long.wav"));
}

TEST_F (RenderOutput, AFileThisUserMayNotReplaceIsRefusedBeforeRendering)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to leave files of another user in a shared folder";
    const auto* nobody = getpwnam ("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no 'nobody' user to run as";

    // A shared sticky folder (as /tmp is) holding root's output and state.
    const auto shared = dir.getChildFile ("shared");
    ASSERT_TRUE (shared.createDirectory());
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
    // In a sticky folder anyone may create files, but a file can be renamed over or removed only
    // by its owner, the folder's owner or a privileged process. A trial file would therefore
    // succeed here although replacing root's file would not. The 0755 above lets the other user
    // reach the folder at all.
    ASSERT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    const auto in = input.getFullPathName();
    auto at = [&shared] (const char* name) { return shared.getChildFile (name).getFullPathName(); };
    ASSERT_EQ (render ({ in, at ("root.wav"), "--state", at ("root.state") }).code, 0);
    const auto before = snapshot (shared);

    const Refusal cases[] = {
        { "another user's state", { in, at ("mine.wav"), "--state", at ("root.state") }, 1, "may not replace" },
        { "another user's output", { in, at ("root.wav") }, 1, "may not replace" },
    };
    const auto uid = nobody->pw_uid;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Switching the effective user from root also drops the effective capabilities, so the
        // kernel judges the child as that user. It happens in the child, which leaves this process
        // root for the next case.
        const auto r = runInChild (c.args, [uid] { if (seteuid (uid) != 0) _exit (77); });
        ASSERT_FALSE (r.exitedWith (77)) << "could not switch to nobody";
        expectRefusedUntouched (r, c.code, c.says, shared, before);
    }
}

TEST_F (RenderOutput, TakesEveryNameTheFolderTakes)
{
    // 255 bytes, the most a Linux file name holds.
    const auto longest = std::string (251, 'o') + ".wav";
    // 251 + 4 and 249 + 6 both make 255. A hidden file named by adding something to the given name
    // would be too long here, so the render must manage without that. One byte more is refused in
    // `RefusesDestinationsBeforeRenderingAndTouchesNothing`.
    const auto longestState = std::string (249, 's') + ".state";
    const auto r = render ({ input.getFullPathName(), path (longest.c_str()), "--state", path (longestState.c_str()) });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (names (snapshot (dir)), juce::String ("bass.wav " + longest + " " + longestState));
    EXPECT_GT (readBack (dir.getChildFile (longest)).getNumSamples(), 0);
}

TEST_F (RenderOutput, ReplacingAFileKeepsItsModeAndWritesThroughALink)
{
    const auto in = input.getFullPathName();
    ASSERT_EQ (render ({ in, path ("private.wav"), "--state", path ("private.state") }).code, 0);
    for (const char* name : { "private.wav", "private.state" })
        ASSERT_EQ (chmod (path (name).toRawUTF8(), 0600), 0);
    const auto r = render ({ in, path ("private.wav"), "--state", path ("private.state"), "--set", "xover=120" });
    ASSERT_EQ (r.code, 0) << r.err;
    // Compares the file type along with the permissions. A replacement created afresh under a
    // common umask such as 022 would have 0644 and open a private file to others.
    for (const char* name : { "private.wav", "private.state" })
        EXPECT_EQ (modeOf (dir.getChildFile (name)), (mode_t) (S_IFREG | 0600)) << name;

    // A read-only file is replaced by a user who may write it all the same, as root may, and stays
    // read-only (an ordinary user's refusal is in RenderDestinationTest).
    ASSERT_EQ (chmod (path ("private.wav").toRawUTF8(), 0444), 0);
    // Asks the system whether this user may write the file despite its mode, instead of testing
    // for root, so the block is skipped wherever the write would be refused.
    if (access (path ("private.wav").toRawUTF8(), W_OK) == 0)
    {
        const auto readOnly = render ({ in, path ("private.wav"), "--set", "xover=80" });
        EXPECT_EQ (readOnly.code, 0) << readOnly.err;
        EXPECT_EQ (modeOf (dir.getChildFile ("private.wav")), (mode_t) (S_IFREG | 0444));
    }

    // Links to an existing file and to one not written yet, through a relative and an absolute target.
    const auto real = dir.getChildFile ("real");
    ASSERT_TRUE (real.createDirectory());
    ASSERT_TRUE (real.getChildFile ("take.wav").replaceWithText ("an earlier render\n"));
    // A relative target counts from the folder the link is in, not from the working folder. The
    // state's link below has an absolute target that does not exist yet, so it must be followed to
    // a name and not just to a file.
    ASSERT_EQ (symlink ("real/take.wav", path ("link.wav").toRawUTF8()), 0);
    ASSERT_EQ (symlink (real.getChildFile ("take.state").getFullPathName().toRawUTF8(), path ("link.state").toRawUTF8()), 0);
    const auto linked = render ({ in, path ("link.wav"), "--state", path ("link.state") });
    ASSERT_EQ (linked.code, 0) << linked.err;
    // Renaming the finished file onto the link's own name would have put a regular file there and
    // left the old take.wav untouched. Both links must still be links, with the new contents
    // behind them.
    EXPECT_TRUE (S_ISLNK (modeOf (dir.getChildFile ("link.wav"))));
    EXPECT_TRUE (S_ISLNK (modeOf (dir.getChildFile ("link.state"))));
    EXPECT_GT (readBack (real.getChildFile ("take.wav")).getNumSamples(), 0);
    juce::MemoryBlock blob;
    ASSERT_TRUE (real.getChildFile ("take.state").loadFileAsData (blob));
    EXPECT_TRUE (juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize()) != nullptr);
    EXPECT_EQ (names (snapshot (real)), "take.state take.wav");
}

TEST_F (RenderOutput, NamesAfterDoubleDashAreFileNames)
{
    // Without the "--", the last name would look like an option because of its dash. The names are
    // relative, and the change of folder is made in a child since it holds for a whole process.
    const auto r = runInChild ({ "--", "bass.wav", "-dash.wav" }, [this] { if (chdir (dir.getFullPathName().toRawUTF8()) != 0) _exit (77); });
    EXPECT_TRUE (r.exitedWith (0)) << r.status << "\n" << r.out << r.err;
    EXPECT_GT (readBack (dir.getChildFile ("-dash.wav")).getNumSamples(), 0);
}

TEST_F (RenderOutput, ReplacesAStateFileItWroteBefore)
{
    const auto stateFile = dir.getChildFile ("my.state");
    // The first round creates the state and the second has to accept that file as one it may
    // replace. With two different values, neither the parameter's default nor a leftover from the
    // first round can satisfy both checks.
    for (const char* xover : { "80", "120" })
    {
        SCOPED_TRACE (xover);
        const auto r = render ({ input.getFullPathName(), path ("out.wav"), "--set", juce::String ("xover=") + xover,
                                 "--state", stateFile.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.err;

        juce::MemoryBlock blob;
        ASSERT_TRUE (stateFile.loadFileAsData (blob));
        // A fresh processor for each round, so the value read below comes from the file and not
        // from an earlier load.
        OrvelAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        auto* p = processor.apvts.getParameter ("xover");
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (xover) + " Hz");
    }
}

TEST_F (RenderOutput, KeepsTheInputsSampleFormatWhereTheFileTypeHoldsIt)
{
    ASSERT_EQ (std::system ("command -v sox > /dev/null && command -v sndfile-info > /dev/null"), 0)
        << "sox and sndfile-info (sndfile-programs) write and read the headers; tools/setup-debian.sh installs them";
    const auto int32 = path ("int32.wav");
    ASSERT_EQ (std::system (("sox -n -r 44100 -e signed-integer -b 32 -c 2 '" + int32 + "' synth 0.3 sine 55 gain -6").toRawUTF8()), 0);
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("float.wav"), sine (1, 44100.0, 0.3, 55.0, 0.5f), 44100.0, 32);

    struct Case
    {
        juce::String in;
        const char* out;
        juce::StringArray extra;
        int bits;
        bool isFloat;
        const char* says;
    };
    // Without --bits the input's format is kept where the file type can hold it: 32-bit integers
    // stay so in WAV and become 24-bit in FLAC and AIFF. Asking for 32 bits gives float, even from
    // an integer input.
    const Case cases[] = {
        { int32, "i32.wav", {}, 32, false, "(32-bit)" },
        { int32, "i32-as-float.wav", { "--bits", "32" }, 32, true, "(32-bit float)" },
        { int32, "i32.flac", {}, 24, false, "(24-bit)" },
        { int32, "i32.aiff", {}, 24, false, "(24-bit)" },
        { path ("float.wav"), "f32.wav", {}, 32, true, "(32-bit float)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto r = render (juce::StringArray { c.in, path (c.out) } + c.extra);
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_NE (r.out.find (c.says), std::string::npos) << r.out;
        const auto back = readFile (dir.getChildFile (c.out));
        EXPECT_EQ (back.bits, c.bits);
        EXPECT_EQ (back.isFloat, c.isFloat);
        const auto quoted = "'" + path (c.out) + "'";
        EXPECT_EQ (std::system (("sox --i " + quoted + " > /dev/null 2>&1").toRawUTF8()), 0);
        // The pipeline's status is grep's, which is 0 when it finds a line with three asterisks. A
        // status other than 0 is therefore the passing result, the reverse of the sox check above.
        EXPECT_NE (std::system (("sndfile-info " + quoted + " | grep -q '\\*\\*\\*'").toRawUTF8()), 0);
    }

    // The 32-bit integer file holds the float render's samples, to within its own step.
    const auto asInt = readFile (dir.getChildFile ("i32.wav")).samples;
    const auto asFloat = readFile (dir.getChildFile ("i32-as-float.wav")).samples;
    ASSERT_EQ (asInt.getNumSamples(), asFloat.getNumSamples());
    double worst = 0.0;
    for (int ch = 0; ch < asInt.getNumChannels(); ++ch)
        for (int i = 0; i < asInt.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (asInt.getSample (ch, i) - asFloat.getSample (ch, i)));
    // Two silent files would also agree perfectly, so the signal has to be shown to be there
    // before the difference means anything.
    EXPECT_GT (asFloat.getMagnitude (0, asFloat.getNumSamples()), 0.2f);
    // Floats just below 1 lie 2^-24 apart, about 6e-8, so the bound leaves room for a little more
    // than one such step. The step of a 32-bit integer sample, about 5e-10, is far below that.
    EXPECT_LT (worst, 1.0e-7) << "more than float rounding apart";
}

// Forty seconds of audio, for tests that must catch the render while it is still running. On a
// much shorter input it could be over before the test acts.
void writeLongInput (const juce::File& f)
{
    juce::WavAudioFormat wav;
    writeWithJuce (wav, f, sine (2, 48000.0, 40.0, 55.0, 0.5f), 48000.0, 16);
}

TEST_F (RenderOutput, ADotDotAfterALinkedFolderGoesWhereTheKernelTakesIt)
{
    // A/B, with L a link to it: L/.. is A, not the folder L sits in.
    ASSERT_TRUE (dir.getChildFile ("A/B").createDirectory());
    ASSERT_EQ (symlink ("A/B", path ("L").toRawUTF8()), 0);
    juce::WavAudioFormat wav;
    writeWithJuce (wav, dir.getChildFile ("A/in.wav"), sine (1, 44100.0, 0.3, 55.0, 0.5f), 44100.0, 16);
    ASSERT_TRUE (input.copyFileTo (dir.getChildFile ("in.wav"))); // stereo, unlike A/in.wav
    // A trap: shortening L/../mix.wav as text gives mix.wav in this folder, which would then be
    // overwritten. The in.wav above does the same for the input, where the channel count tells
    // which of the two files was read.
    ASSERT_TRUE (dir.getChildFile ("mix.wav").replaceWithText ("an unrelated file\n"));
    const auto inHere = dir.getChildFile ("in.wav"), mixHere = dir.getChildFile ("mix.wav");
    juce::MemoryBlock inBytes, mixBytes;
    ASSERT_TRUE (inHere.loadFileAsData (inBytes));
    ASSERT_TRUE (mixHere.loadFileAsData (mixBytes));
    const auto inFolder = [this] { if (chdir (dir.getFullPathName().toRawUTF8()) != 0) _exit (77); };

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* made;
        int channels; // of the audio made, 0 for a state
    };
    // For the kernel L/.. is A/B/.., which is A, so L/../mix.wav is A/mix.wav and
    // L/../B/deeper.wav is A/B/deeper.wav. In the input case, one channel in out.wav shows that
    // A/in.wav was read and not the stereo file of the same name.
    const Case cases[] = {
        { "output", { "A/in.wav", "L/../mix.wav" }, "A/mix.wav", 1 },
        { "input", { "L/../in.wav", "out.wav" }, "out.wav", 1 },
        { "state", { "A/in.wav", "o.wav", "--state", "L/../s.state" }, "A/s.state", 0 },
        { "output below the link's parent", { "A/in.wav", "L/../B/deeper.wav" }, "A/B/deeper.wav", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = runInChild (c.args, inFolder);
        ASSERT_TRUE (r.exitedWith (0)) << r.status << "\n" << r.out << r.err;
        const auto made = dir.getChildFile (c.made);
        EXPECT_TRUE (made.existsAsFile());
        if (c.channels > 0)
        {
            EXPECT_EQ (readBack (made).getNumChannels(), c.channels);
        }
        juce::MemoryBlock nowIn, nowMix;
        EXPECT_TRUE (inHere.loadFileAsData (nowIn) && nowIn == inBytes);
        EXPECT_TRUE (mixHere.loadFileAsData (nowMix) && nowMix == mixBytes) << "the unrelated file was overwritten";
        // Where the state would land if the '..' were resolved as text.
        EXPECT_FALSE (dir.getChildFile ("s.state").exists());
    }

    // The kernel finds no folder before '..' where one is missing; as text the name would be ./x.wav.
    const auto before = snapshot (dir);
    // Taken against a new snapshot, because the cases above left their results in the folder.
    const auto r = runInChild ({ "in.wav", "nope/../x.wav" }, inFolder);
    expectRefusedUntouched (r, 1, "No such file or directory", dir, before);
}

TEST_F (RenderOutput, OnlyARegularFileIsReplaced)
{
    // In a folder of their own, which the snapshot never reads: opening a FIFO would wait for a writer.
    const auto odd = dir.getChildFile ("odd");
    ASSERT_TRUE (odd.createDirectory());
    auto at = [&odd] (const char* name) { return odd.getChildFile (name).getFullPathName(); };
    ASSERT_EQ (mkfifo (at ("fifo.wav").toRawUTF8(), 0644), 0);
    ASSERT_EQ (mkfifo (at ("fifo.state").toRawUTF8(), 0644), 0);
    ASSERT_EQ (symlink ("fifo.wav", at ("to-fifo.wav").toRawUTF8()), 0);
    // A device node of our own (the null device's numbers), where this user may make one.
    const bool devices = mknod (at ("null.wav").toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0
                         && symlink ("null.wav", at ("to-null.wav").toRawUTF8()) == 0
                         && symlink ("null.wav", at ("to-null.state").toRawUTF8()) == 0;
    const auto in = input.getFullPathName();
    const auto out = path ("out.wav");

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* says;
        bool needsDevice = false;
    };
    const Case cases[] = {
        { "output is a FIFO", { in, at ("fifo.wav") }, "is a pipe or FIFO" },
        { "output links to a FIFO", { in, at ("to-fifo.wav") }, "is a pipe or FIFO" },
        { "state is a FIFO", { in, out, "--state", at ("fifo.state") }, "is a pipe or FIFO" },
        { "output is a device", { in, at ("null.wav") }, "is a character device", true },
        { "output links to a device", { in, at ("to-null.wav") }, "is a character device", true },
        { "state links to a device", { in, out, "--state", at ("to-null.state") }, "is a character device", true },
    };
    // Records the type behind each name through lstat and opens nothing, so a FIFO cannot block
    // it. A destination replaced by a rename would change to a regular file here, and a leftover
    // hidden file would add a name.
    const auto kinds = [&odd]
    {
        std::map<juce::String, mode_t> m;
        for (const auto& f : odd.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            m[f.getFileName()] = modeOf (f) & S_IFMT;
        return m;
    };
    const auto before = kinds();
    // Counting the entries notices a new file in the main folder without reading any contents.
    const auto top = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.needsDevice && ! devices)
        {
            // Skips this one case and goes on, so the FIFO cases are still tested for a user who
            // may not make device nodes.
            std::cout << "skipped '" << c.what << "': this user may not make a device node\n";
            continue;
        }
        const auto r = render (c.args);
        expectRefusal (r, 1, c.says);
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_TRUE (kinds() == before) << "a destination changed its type, or a file appeared";
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), top);
    }
}

TEST_F (RenderOutput, TheHiddenFileHasTheModeItWillHave)
{
    writeLongInput (dir.getChildFile ("long.wav"));
    struct Case
    {
        const char* what;
        mode_t existing; // 0: no file yet
        mode_t umask;
        mode_t hidden;
    };
    // Under umask 022 a newly created file gets at most 0644, so 0664 shows that the old mode was
    // set explicitly, and 0600 that the file is not readable to others even while it is
    // unfinished. For a new file 0666 without the bits of 027 leaves 0640.
    const Case cases[] = {
        { "replacing a private file", 0600, 022, 0600 },
        { "replacing a group-writable file", 0664, 022, 0664 },
        { "a new file", 0, 027, 0640 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto work = dir.getChildFile ("work");
        // The folder is made anew because the case before may have left its out.wav, which would
        // turn "a new file" into a replacement.
        work.deleteRecursively();
        ASSERT_TRUE (work.createDirectory());
        if (c.existing != 0)
        {
            ASSERT_TRUE (work.getChildFile ("out.wav").replaceWithText ("an earlier render\n"));
            ASSERT_EQ (chmod (work.getChildFile ("out.wav").getFullPathName().toRawUTF8(), c.existing), 0);
        }
        int readEnd = -1;
        const auto mask = c.umask;
        // The umask is set in the child, so files the test makes keep their usual modes. No state
        // is asked for, which is why one open file is expected below.
        const pid_t pid = startChild ({ path ("long.wav"), work.getChildFile ("out.wav").getFullPathName(), "--block", "16" },
                                      [mask] { umask (mask); }, readEnd);
        ASSERT_GT (pid, 0);
        // Once it holds audio: the file is made under the umask and given the old file's mode before any write.
        waitForRender (pid, work, 1, true);
        const auto files = filesBeingWritten (pid, work);
        ASSERT_EQ (files.size(), 1u);
        struct stat st {};
        ASSERT_EQ (stat (files[0].c_str(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, c.hidden);
        // The mode has been read, so the rest of the render is not needed. `finishChild` still has
        // to be called to reap the child and close the pipe, though its outcome is not looked at.
        kill (pid, SIGTERM);
        finishChild (pid, readEnd);
    }
}

TEST_F (RenderOutput, AFolderMovedDuringTheRenderTakesNothingAndKeepsNoHiddenFile)
{
    writeLongInput (dir.getChildFile ("long.wav"));
    const auto named = dir.getChildFile ("sub"), moved = dir.getChildFile ("moved");

    struct Case
    {
        const char* what;
        bool newFolderAtTheName;
        int signal; // sent after the move; 0: none, the render runs to its end
    };
    // Three endings: the name leads nowhere, the name leads to a different folder, and a signal
    // cuts the render short after the move. In the second case a render that trusted the path
    // would quietly deliver its files into the wrong folder.
    const Case cases[] = {
        { "moved away", false, 0 },
        { "moved, and another folder made at its name", true, 0 },
        { "moved, then ended by a signal", false, SIGTERM },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        named.deleteRecursively();
        moved.deleteRecursively();
        ASSERT_TRUE (named.createDirectory());
        int readEnd = -1;
        const pid_t pid = startChild ({ path ("long.wav"), named.getChildFile ("out.wav").getFullPathName(), "--state",
                                        named.getChildFile ("s.state").getFullPathName(), "--block", "16" },
                                      [] {}, readEnd);
        ASSERT_GT (pid, 0);
        waitForRender (pid, named, 2);
        // An open folder or file stays open across a rename, so the render goes on writing into
        // the moved folder. A path built from the old name no longer reaches its hidden files, yet
        // they have to be gone at the end.
        ASSERT_EQ (rename (named.getFullPathName().toRawUTF8(), moved.getFullPathName().toRawUTF8()), 0);
        if (c.newFolderAtTheName)
        {
            ASSERT_TRUE (named.createDirectory());
        }
        if (c.signal != 0)
            kill (pid, c.signal);
        const auto r = finishChild (pid, readEnd);

        if (c.signal != 0)
        {
            EXPECT_TRUE (WIFSIGNALED (r.status) && WTERMSIG (r.status) == c.signal) << r.status << "\n" << r.err;
        }
        else
        {
            EXPECT_TRUE (r.exitedWith (1)) << r.status << "\n" << r.out << r.err;
            EXPECT_NE (r.err.find ("was moved"), std::string::npos) << r.err;
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_EQ (names (snapshot (moved)), "") << "left in the moved folder";
        EXPECT_EQ (names (snapshot (named)), "") << "written at the name";
        // The name exists again only where the test made it. The render must not recreate a
        // missing folder in order to deliver its files.
        EXPECT_EQ (named.exists(), c.newFolderAtTheName);
    }
}

TEST_F (RenderOutput, ASecondSignalRightAfterTheFirstStillRemovesTheUnfinishedFiles)
{
    // The window is the handler's own few system calls: only many tries, with the second signal a few
    // microseconds after the first, show it.
    writeLongInput (dir.getChildFile ("long.wav"));
    const auto before = snapshot (dir);
    struct Case
    {
        const char* what;
        int sig;
    };
    const Case cases[] = {
        { "SIGTERM to the process, then to its group (as timeout sends it)", SIGTERM },
        { "SIGINT to the process, then to its group", SIGINT },
    };
    for (const auto& c : cases)
        for (int attempt = 0; attempt < 60; ++attempt)
        {
            SCOPED_TRACE (std::string (c.what) + ", try " + std::to_string (attempt));
            int readEnd = -1;
            const pid_t pid = startChild ({ path ("long.wav"), path ("out.wav"), "--state", path ("s.state") },
                                          []
                                          {
                                              // The group's number becomes the child's own process
                                              // id, which is what makes the later kill with a
                                              // negative id reach this group. Left in the test's
                                              // group, the child would not be found under that
                                              // number.
                                              setpgid (0, 0); // a group of its own, as a shell's job
                                              signalsAsAShellLeavesThem();
                                          },
                                          readEnd, true);
            ASSERT_GT (pid, 0);
            waitForRender (pid, dir, 2);
            kill (pid, c.sig);
            // Runs through 0 to 5 microseconds, so the 60 tries give each gap ten times.
            const auto gap = std::chrono::microseconds (attempt % 6);
            // Waits by watching the clock, because a sleep this short would usually last much
            // longer than asked and miss the moment.
            for (const auto t = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - t < gap;)
            {
            }
            // The child may already be dead, but it has not been reaped yet, so its number cannot
            // have gone to another process. `finishChild` has to come after this line for that
            // reason.
            kill (-pid, c.sig);
            const auto r = finishChild (pid, readEnd);
            // ASSERT, so the first failure ends the test instead of repeating itself through the
            // remaining tries.
            ASSERT_TRUE (WIFSIGNALED (r.status) && WTERMSIG (r.status) == c.sig) << r.status << "\n" << r.err;
            ASSERT_EQ (names (snapshot (dir)), names (before));
        }
}

// A scratch exFAT volume: a filesystem that can neither exchange two names nor hard-link, and takes
// names in any letter case as one.
class RenderOnExfat : public ExfatScratchFolder
{
};

TEST_F (RenderOnExfat, AFailedCommitPutsTheOldOutputBack)
{
    writeLongInput (dir.getChildFile ("long.wav"));
    // A render that succeeds replaces the old output and leaves nothing else behind.
    ASSERT_TRUE (volume.getChildFile ("out.wav").replaceWithText ("an earlier render\n"));
    const auto r = render ({ input.getFullPathName(), volume.getChildFile ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_EQ (names (snapshot (volume)), "out.wav");
    EXPECT_GT (readBack (volume.getChildFile ("out.wav")).getNumSamples(), 0);

    // The helper replaces the fresh out.wav with its own text first. With no exchange of names on
    // this volume, output and state cannot be swapped in as on other filesystems, so the old
    // output has to survive a failure between the steps.
    expectStateFolderLeavesOutput (volume, dir.getChildFile ("long.wav"));
}

TEST_F (RenderOnExfat, NamesTheFolderTakesAsOneAreOneDestination)
{
    ASSERT_TRUE (input.copyFileTo (volume.getChildFile ("Bass.wav")));
    const auto before = snapshot (volume);
    auto at = [this] (const char* name) { return volume.getChildFile (name).getFullPathName(); };
    // In the first case neither file exists yet, so there is nothing on disk to compare and the
    // folder's own treatment of letter case decides. In the second, both names reach the existing
    // Bass.wav, and the render would replace its own input.
    const Refusal cases[] = {
        { "state in another case than the output", { input.getFullPathName(), at ("Take.wav"), "--state", at ("take.WAV") }, 1, "must differ" },
        { "output in another case than the input", { at ("Bass.wav"), at ("bass.WAV") }, 1, "is the input file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectRefusedBeforeRendering (render (c.args), c.code, c.says, volume, before);
    }

    // A folder that tells letter case apart keeps the two names as two files.
    const auto r = render ({ input.getFullPathName(), path ("Take.wav"), "--state", path ("take.WAV") });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_GT (readBack (dir.getChildFile ("Take.wav")).getNumSamples(), 0);
    EXPECT_TRUE (orvel::render::isSavedState (dir.getChildFile ("take.WAV")));
}

TEST (RenderSettings, TakesTheLabelsTheEditorsSwitchesShow)
{
    OrvelAudioProcessor processor;
    // Counts the labels tried. If no parameter had any, the loops would check nothing and the test
    // would pass for no reason; the check after them prevents that.
    int labelled = 0;
    for (auto* param : processor.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
        if (choice == nullptr)
            continue;
        const auto labels = orvel::switchLabels (choice->getParameterID());
        // Label i has to select choice i, so the two lists must keep the same order. A parameter
        // without labels gives an empty list and is passed over.
        for (int i = 0; i < labels.size(); ++i)
            for (const auto& typed : { labels[i], labels[i].toLowerCase(), labels[i].toUpperCase() })
            {
                SCOPED_TRACE ((choice->getParameterID() + "=" + typed).toStdString());
                juce::String shown;
                // An empty result means the setting was taken. `shown` then holds the choice's own
                // name and not the label typed: for gritColor, "Drive" comes back as "Overdrive",
                // as the command's output below also shows.
                EXPECT_EQ (orvel::render::applySetting (processor, choice->getParameterID(), typed, shown), "");
                EXPECT_EQ (shown, choice->choices[i]);
                ++labelled;
            }
    }
    EXPECT_GT (labelled, 0);

    // As a user types it, through the whole command.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvel-labels-" + juce::Uuid().toString());
    // This test has no scratch-folder fixture, so it makes a folder with a unique name and removes
    // it itself. The checks in between are EXPECTs, so a failed one does not skip the removal.
    ASSERT_TRUE (dir.createDirectory());
    const auto r = render ({ "-o", dir.getChildFile ("drive.wav").getFullPathName(), "--set", "gritColor=Drive" });
    EXPECT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.out.find ("gritColor = Overdrive"), std::string::npos) << r.out;
    dir.deleteRecursively();
}
} // namespace
