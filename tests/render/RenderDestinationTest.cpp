// What a destination name may lead to and be replaced: a saved state only when it is exactly one, a file
// only when this user may write it and the filesystem lets it go, a link only when the kernel's rule for
// shared folders lets it be followed; and names the kernel refuses as a whole path, worked out from the folder.
#include "RenderTestSupport.h"
#include "Destinations.h"
#include "engine/PluginProcessor.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>

namespace
{
using namespace orvel::render::testing;

struct Run
{
    int code = -1; // exit status, 128 + the signal when one ended the shell
    std::string text; // stdout and stderr together
};

// Runs `script` with /bin/sh as a user runs it (signals at their defaults), $R naming the built renderer,
// after `prepare` has run in the child (its working folder, for one).
Run shell (const std::string& script, const std::function<void()>& prepare)
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        signalsAsAShellLeavesThem();
        dup2 (fds[1], 1);
        dup2 (fds[1], 2);
        close (fds[0]);
        close (fds[1]);
        prepare();
        // Nothing else the test process holds: a descriptor limit counts only the renderer's own.
        close_range (3, ~0u, 0);
        setenv ("R", ORVEL_RENDER_COMMAND, 1);
        execl ("/bin/sh", "sh", "-c", script.c_str(), (char*) nullptr);
        _exit (127);
    }
    close (fds[1]);
    Run r;
    char buf[4096];
    for (ssize_t n; (n = read (fds[0], buf, sizeof (buf))) > 0;)
        r.text.append (buf, (size_t) n);
    close (fds[0]);
    int status = 0;
    waitpid (pid, &status, 0);
    r.code = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return r;
}

std::function<void()> inFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName().toStdString();
    return [path] { if (chdir (path.c_str()) != 0) _exit (126); };
}

std::string quoted (const juce::String& s) { return "'" + s.toStdString() + "'"; }

// A refusal before rendering: the status, the words, one line, nothing rendered, and the folder as it was.
void expectRefused (const Run& r, const std::string& says, const juce::File& folder,
                    const std::map<juce::String, juce::MemoryBlock>& before)
{
    EXPECT_EQ (r.code, 1) << r.text;
    EXPECT_NE (r.text.find (says), std::string::npos) << r.text;
    EXPECT_EQ (std::count (r.text.begin(), r.text.end(), '\n'), 1) << "one line, nothing rendered: " << r.text;
    const auto after = snapshot (folder);
    EXPECT_EQ (names (after), names (before));
    EXPECT_TRUE (after == before) << "a file changed";
}

juce::MemoryBlock savedState (int preset = 0)
{
    OrvelAudioProcessor processor;
    processor.setCurrentProgram (preset);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// The text of a saved state, and the same text in an envelope as JUCE writes one.
std::string textOf (const juce::MemoryBlock& state)
{
    return std::string (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);
}

juce::MemoryBlock envelope (const std::string& text, int declared)
{
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt (declared);
    blob.write (text.data(), text.size());
    blob.writeByte (0);
    return blob.getMemoryBlock();
}

juce::MemoryBlock envelope (const std::string& text) { return envelope (text, (int) text.size()); }

// Who to run as besides root, when the tests run as root and setpriv is there.
const passwd* otherUser()
{
    if (geteuid() != 0 || std::system ("command -v setpriv > /dev/null") != 0)
        return nullptr;
    return getpwnam ("nobody");
}

std::string asUser (const passwd& user, const std::string& command)
{
    return "setpriv --reuid=" + std::to_string (user.pw_uid) + " --regid=" + std::to_string (user.pw_gid)
           + " --clear-groups " + command;
}

void chownTree (const juce::File& f, const passwd& user)
{
    ASSERT_EQ (lchown (f.getFullPathName().toRawUTF8(), user.pw_uid, user.pw_gid), 0);
}

class RenderDestination : public ScratchFolder
{
protected:
    void TearDown() override
    {
        // An immutable or append-only file would keep the folder from going, and JUCE can't reach a
        // folder past the longest path; rm works from each folder.
        const auto folder = quoted (dir.getFullPathName());
        std::system (("chattr -R -i -a " + folder + " > /dev/null 2>&1; rm -rf " + folder).c_str());
        ScratchFolder::TearDown();
    }
};

TEST_F (RenderDestination, AStateIsReplacedOnlyWhenItIsExactlyASavedState)
{
    const auto real = savedState();
    const auto text = textOf (real);
    auto withoutOne = text;
    const auto one = withoutOne.find ("<PARAM id=\"neckTone\"");
    ASSERT_NE (one, std::string::npos) << text;
    withoutOne.erase (one, withoutOne.find ("/>", one) + 2 - one);
    auto withNotes = real;
    withNotes.append (std::string (4500, 'n').data(), 4500);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    const Case refused[] = {
        { "an envelope around an empty PARAMS", envelope ("<PARAMS/>") },
        { "another program's PARAMS with its own names",
          envelope ("<PARAMS><PARAM id=\"gain\" value=\"0.5\"/><PARAM id=\"mix\" value=\"1\"/><PARAM id=\"bypass\" value=\"0\"/></PARAMS>") },
        { "a saved state with notes after it", withNotes },
        { "a saved state without one of Orvel's parameters", envelope (withoutOne) },
        { "a saved state whose size says one byte more", envelope (text, (int) text.size() + 1) },
        { "a saved state whose size says one byte less", envelope (text, (int) text.size() - 1) },
        { "a saved state without its final zero", juce::MemoryBlock (real.getData(), real.getSize() - 1) },
        { "two saved states end to end", [&] { auto two = real; two.append (real.getData(), real.getSize()); return two; }() },
        { "a zero byte inside the declared text, after the document", envelope (text + std::string (1, '\0') + "<notes/>") },
    };
    const auto state = dir.getChildFile ("s.state");
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (state.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto before = snapshot (dir);
        const auto r = render ({ input.getFullPathName(), path ("o.wav"), "--state", state.getFullPathName() });
        expectRefusal (r, 1, "is not a saved state");
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_TRUE (snapshot (dir) == before) << "a file changed";
    }

    // What Orvel saves passes, whatever the setting, and so does a newer version's with more in it.
    auto newer = text;
    newer.insert (newer.rfind ("</PARAMS>"), "<PARAM id=\"laterParameter\" value=\"1\"/>");
    for (int preset = 0; preset < OrvelAudioProcessor().getNumPrograms(); ++preset)
    {
        const auto blob = savedState (preset);
        ASSERT_TRUE (state.replaceWithData (blob.getData(), blob.getSize()));
        EXPECT_TRUE (orvel::render::isSavedState (state)) << "preset " << preset;
    }
    const auto later = envelope (newer);
    ASSERT_TRUE (state.replaceWithData (later.getData(), later.getSize()));
    const auto r = render ({ input.getFullPathName(), path ("o.wav"), "--state", state.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.err;
    juce::MemoryBlock written;
    ASSERT_TRUE (state.loadFileAsData (written));
    EXPECT_TRUE (orvel::render::isSavedState (state));
    EXPECT_FALSE (written == later);
}

TEST_F (RenderDestination, AFileTheUserMayNotWriteIsRefusedWithTheSystemsReason)
{
    const auto* user = otherUser();
    if (user == nullptr)
    {
        std::cout << "skipped: needs root and setpriv to run the renderer as 'nobody'\n";
        GTEST_SKIP();
    }
    // The user's own folder, with the user's own read-only output and state.
    const auto own = dir.getChildFile ("own");
    ASSERT_TRUE (own.createDirectory());
    ASSERT_TRUE (input.copyFileTo (own.getChildFile ("in.wav")));
    const auto state = savedState();
    ASSERT_TRUE (own.getChildFile ("ro.state").replaceWithData (state.getData(), state.getSize()));
    ASSERT_TRUE (own.getChildFile ("ro.wav").replaceWithText ("an earlier render\n"));
    for (const char* name : { "", "in.wav", "ro.state", "ro.wav" })
        chownTree (own.getChildFile (name), *user);
    ASSERT_EQ (chmod (own.getChildFile ("ro.state").getFullPathName().toRawUTF8(), 0444), 0);
    ASSERT_EQ (chmod (own.getChildFile ("ro.wav").getFullPathName().toRawUTF8(), 0444), 0);
    const auto before = snapshot (own);

    const char* cases[] = { "in.wav ro.wav", "in.wav new.wav --state ro.state" };
    for (const auto* args : cases)
    {
        SCOPED_TRACE (args);
        const auto r = shell (asUser (*user, "\"$R\" " + std::string (args)), inFolder (own));
        expectRefused (r, "Permission denied", own, before);
    }

    // The shell's '>' says the same, and once writable the same command replaces both.
    EXPECT_NE (shell (asUser (*user, "sh -c 'echo x > ro.wav'"), inFolder (own)).text.find ("Permission denied"), std::string::npos);
    for (const char* name : { "ro.state", "ro.wav" })
        ASSERT_EQ (chmod (own.getChildFile (name).getFullPathName().toRawUTF8(), 0644), 0);
    const auto r = shell (asUser (*user, "\"$R\" in.wav ro.wav --state ro.state"), inFolder (own));
    EXPECT_EQ (r.code, 0) << r.text;
    EXPECT_GT (readBack (own.getChildFile ("ro.wav")).getNumSamples(), 0);
}

TEST_F (RenderDestination, AnImmutableOrAppendOnlyFileIsRefusedBeforeRendering)
{
    const auto state = savedState();
    const auto keep = dir.getChildFile ("keep");
    ASSERT_TRUE (keep.createDirectory());
    ASSERT_TRUE (keep.getChildFile ("o.wav").replaceWithText ("an earlier render\n"));
    ASSERT_TRUE (keep.getChildFile ("s.state").replaceWithData (state.getData(), state.getSize()));
    const auto at = [&keep] (const char* name) { return keep.getChildFile (name).getFullPathName(); };
    const auto chattr = [&] (const char* flag, const char* name)
    { return std::system (("chattr " + std::string (flag) + " " + quoted (at (name)) + " 2> /dev/null").c_str()) == 0; };
    if (! chattr ("+i", "o.wav"))
    {
        std::cout << "skipped: chattr +i is not possible here (needs root and a filesystem with the flags)\n";
        GTEST_SKIP();
    }
    ASSERT_TRUE (chattr ("-i", "o.wav"));

    struct Case
    {
        const char* flag;
        const char* name;
        const char* says;
    };
    const Case cases[] = {
        { "+i", "o.wav", "immutable" },
        { "+a", "o.wav", "append-only" },
        { "+i", "s.state", "immutable" },
        { "+a", "s.state", "append-only" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.flag) + " " + c.name);
        ASSERT_TRUE (chattr (c.flag, c.name));
        const auto before = snapshot (keep);
        const auto r = render ({ input.getFullPathName(), at ("o.wav"), "--state", at ("s.state") });
        expectRefusal (r, 1, c.says);
        EXPECT_NE (r.err.find ("Operation not permitted"), std::string::npos) << r.err;
        EXPECT_EQ (r.out, "") << "refused before rendering";
        EXPECT_TRUE (snapshot (keep) == before) << "a file changed";
        ASSERT_TRUE (chattr (("-" + std::string (c.flag + 1)).c_str(), c.name));
    }
}

TEST_F (RenderDestination, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed)
{
    if (geteuid() != 0)
    {
        std::cout << "skipped: needs root to own the links and folders of several users\n";
        GTEST_SKIP();
    }
    const auto* nobody = getpwnam ("nobody");
    ASSERT_NE (nobody, nullptr);
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);

    // Root's precious files in a folder only root may enter, and a shared sticky folder as /tmp is.
    const auto secret = dir.getChildFile ("secret"), shared = dir.getChildFile ("shared");
    ASSERT_TRUE (secret.createDirectory() && shared.createDirectory());
    ASSERT_EQ (chmod (secret.getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
    const auto state = savedState();
    ASSERT_TRUE (secret.getChildFile ("precious.wav").replaceWithText ("root's own\n"));
    ASSERT_TRUE (secret.getChildFile ("precious.state").replaceWithData (state.getData(), state.getSize()));
    const auto link = [&] (const juce::File& to, const char* name, uid_t owner)
    {
        const auto at = shared.getChildFile (name).getFullPathName();
        ASSERT_EQ (symlink (to.getFullPathName().toRawUTF8(), at.toRawUTF8()), 0);
        ASSERT_EQ (lchown (at.toRawUTF8(), owner, (gid_t) -1), 0);
    };
    link (secret.getChildFile ("precious.wav"), "out.wav", nobody->pw_uid);
    link (secret.getChildFile ("precious.state"), "s.state", nobody->pw_uid);
    link (secret, "dl", nobody->pw_uid); // a link to a folder, passed through on the way
    ASSERT_TRUE (secret.getChildFile ("x.wav").replaceWithText ("root's other file\n"));
    const auto beforeSecret = snapshot (secret);
    const auto in = input.getFullPathName();
    auto at = [&shared] (const char* name) { return shared.getChildFile (name).getFullPathName(); };

    for (const auto& args : { juce::StringArray { in, at ("out.wav") }, juce::StringArray { in, at ("new.wav"), "--state", at ("s.state") },
                              juce::StringArray { in, at ("dl/x.wav") }, juce::StringArray { in, at ("dl/new.wav") },
                              juce::StringArray { in, at ("new.wav"), "--state", at ("dl/precious.state") } })
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        const auto beforeShared = snapshot (shared);
        const auto r = render (args);
        expectRefusal (r, 1, "symbolic link another user made in a shared folder");
        EXPECT_TRUE (snapshot (secret) == beforeSecret) << "the link's target changed";
        EXPECT_EQ (names (snapshot (shared)), names (beforeShared));
    }

    // A link the folder's owner made is followed, as the kernel follows it.
    const auto mine = secret.getChildFile ("mine.wav");
    link (mine, "root.wav", 0);
    const auto followed = render ({ in, at ("root.wav") });
    EXPECT_EQ (followed.code, 0) << followed.err;
    EXPECT_GT (readBack (mine).getNumSamples(), 0);

    // As another user: a third user's link to that user's own file is refused, the user's own is followed.
    const auto* user = otherUser();
    if (user == nullptr)
    {
        std::cout << "skipped the other user's part: needs setpriv\n";
        return;
    }
    const auto theirs = dir.getChildFile ("theirs");
    ASSERT_TRUE (theirs.createDirectory());
    ASSERT_TRUE (theirs.getChildFile ("take.wav").replaceWithText ("their own\n"));
    ASSERT_TRUE (input.copyFileTo (theirs.getChildFile ("in.wav")));
    for (const char* name : { "", "take.wav", "in.wav" })
        chownTree (theirs.getChildFile (name), *user);
    link (theirs.getChildFile ("take.wav"), "planted.wav", user->pw_uid + 1);
    link (theirs.getChildFile ("take.wav"), "own.wav", user->pw_uid);
    const auto beforeTheirs = snapshot (theirs);
    const auto r = shell (asUser (*user, "\"$R\" in.wav " + quoted (at ("planted.wav"))), inFolder (theirs));
    expectRefused (r, "is a symbolic link another user made in a shared folder", theirs, beforeTheirs);
    const auto own = shell (asUser (*user, "\"$R\" in.wav " + quoted (at ("own.wav"))), inFolder (theirs));
    EXPECT_EQ (own.code, 0) << own.text;
    EXPECT_GT (readBack (theirs.getChildFile ("take.wav")).getNumSamples(), 0);
}

TEST_F (RenderDestination, RootMayReplaceAnotherUsersFileInAStickyFolderThatUserOwns)
{
    const auto* user = otherUser();
    if (user == nullptr)
    {
        std::cout << "skipped: needs root and setpriv to own files as 'nobody'\n";
        GTEST_SKIP();
    }
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (chmod (input.getFullPathName().toRawUTF8(), 0644), 0);
    const auto theirs = dir.getChildFile ("theirs");
    ASSERT_TRUE (theirs.createDirectory());
    ASSERT_EQ (chmod (theirs.getFullPathName().toRawUTF8(), 01777), 0);
    ASSERT_TRUE (theirs.getChildFile ("take.wav").replaceWithText ("their take\n"));
    ASSERT_TRUE (theirs.getChildFile ("root.wav").replaceWithText ("root's take\n"));
    ASSERT_EQ (chmod (theirs.getChildFile ("root.wav").getFullPathName().toRawUTF8(), 0666), 0);
    chownTree (theirs, *user);
    chownTree (theirs.getChildFile ("take.wav"), *user);

    // Root, privileged over every file; and the folder's owner, over every file in it.
    const auto asRoot = shell ("\"$R\" " + quoted (input.getFullPathName()) + " take.wav", inFolder (theirs));
    EXPECT_EQ (asRoot.code, 0) << asRoot.text;
    EXPECT_GT (readBack (theirs.getChildFile ("take.wav")).getNumSamples(), 0);
    const auto asOwner = shell (asUser (*user, "\"$R\" " + quoted (input.getFullPathName()) + " root.wav"), inFolder (theirs));
    EXPECT_EQ (asOwner.code, 0) << asOwner.text;
    EXPECT_GT (readBack (theirs.getChildFile ("root.wav")).getNumSamples(), 0);
}

TEST_F (RenderDestination, WhatTheFilesystemWouldRefuseAtTheEndIsRefusedBeforeRendering)
{
    const auto state = savedState();
    const auto folder = dir.getChildFile ("kept");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (input.copyFileTo (folder.getChildFile ("in.wav")));
    ASSERT_TRUE (folder.getChildFile ("o.wav").replaceWithText ("an earlier render\n"));
    ASSERT_TRUE (folder.getChildFile ("s.state").replaceWithData (state.getData(), state.getSize()));
    const auto chattr = [&] (const char* flag, const juce::File& f)
    { return std::system (("chattr " + std::string (flag) + " " + quoted (f.getFullPathName()) + " 2> /dev/null").c_str()) == 0; };
    if (! chattr ("+a", folder))
    {
        std::cout << "skipped: chattr +a is not possible here (needs root and a filesystem with the flags)\n";
        GTEST_SKIP();
    }
    // An append-only or immutable folder takes no new name and lets no name go, for a new file as for one
    // being replaced.
    for (const char* flag : { "+a", "+i" })
    {
        ASSERT_TRUE (chattr ("-a", folder) && chattr ("-i", folder) && chattr (flag, folder));
        for (const char* args : { "in.wav new.wav", "in.wav o.wav", "in.wav new.wav --state s.state", "in.wav new.wav --state new.state" })
        {
            SCOPED_TRACE (std::string (flag) + " folder: " + args);
            const auto before = snapshot (folder);
            const auto r = shell ("\"$R\" " + std::string (args), inFolder (folder));
            expectRefused (r, "Operation not permitted", folder, before);
            EXPECT_NE (r.text.find ("cannot write in folder"), std::string::npos) << r.text;
            EXPECT_EQ (r.text.find ("replace"), std::string::npos) << "a new name is not replaced: " << r.text;
        }
    }
    ASSERT_TRUE (chattr ("-i", folder) && chattr ("-a", folder));

    // A file mounted over the output's name, as a container's volume is.
    ASSERT_TRUE (dir.getChildFile ("host.wav").replaceWithText ("the host's file\n"));
    {
        const auto before = snapshot (folder);
        const auto script = "unshare -m sh -c 'mount --make-rprivate / && mount --bind ../host.wav o.wav && exec \"$R\" in.wav o.wav'";
        const auto r = shell (script, inFolder (folder));
        if (r.text.find ("mount:") != std::string::npos || r.text.find ("unshare:") != std::string::npos)
            std::cout << "skipped the bind mount: " << r.text;
        else
        {
            expectRefused (r, "mounted on it", folder, before);
            EXPECT_EQ (dir.getChildFile ("host.wav").loadFileAsString().trim().toStdString(), "the host's file");
        }
    }

    // An append-only file this user may write but not read: its attributes are read without opening it.
    const auto* user = otherUser();
    if (user == nullptr)
    {
        std::cout << "skipped the write-only file: needs root and setpriv to run the renderer as 'nobody'\n";
        return;
    }
    ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
    chownTree (folder, *user);
    chownTree (folder.getChildFile ("in.wav"), *user);
    chownTree (folder.getChildFile ("o.wav"), *user);
    ASSERT_EQ (chmod (folder.getChildFile ("o.wav").getFullPathName().toRawUTF8(), 0200), 0);
    ASSERT_TRUE (chattr ("+a", folder.getChildFile ("o.wav")));
    const auto before = snapshot (folder);
    const auto r = shell (asUser (*user, "\"$R\" in.wav o.wav"), inFolder (folder));
    ASSERT_TRUE (chattr ("-a", folder.getChildFile ("o.wav")));
    expectRefused (r, "append-only", folder, before);
}

TEST_F (RenderDestination, TheRenderersOwnHiddenNamesAreNotDestinations)
{
    // An output needs an audio extension, so only a state can take one of these names.
    ASSERT_TRUE (dir.getChildFile (".orvel-1234abcd.old").replaceWithText ("a file being replaced\n"));
    for (const char* name : { ".orvel-12345678.part", ".orvel-1234abcd.old", ".orvel-00ff00ff.probe" })
    {
        SCOPED_TRACE (name);
        const auto before = snapshot (dir);
        const auto r = shell ("\"$R\" bass.wav o.wav --state " + std::string (name), inFolder (dir));
        expectRefused (r, "the renderer's own hidden files", dir, before);
    }
    const auto r = shell ("\"$R\" bass.wav .orvel-1234abcd.old.wav --state .orvel-1234abcd.state", inFolder (dir));
    EXPECT_EQ (r.code, 0) << "only that exact form is the renderer's: " << r.text;
}

TEST_F (RenderDestination, AnyUmaskLetsANewNameBeWritten)
{
    // As a user without root's right to pass any permission: a folder the umask leaves without the owner's
    // write bit would take no file.
    const auto* user = otherUser();
    const auto own = dir.getChildFile ("own");
    ASSERT_TRUE (own.createDirectory());
    ASSERT_TRUE (input.copyFileTo (own.getChildFile ("in.wav")));
    if (user != nullptr)
    {
        ASSERT_EQ (chmod (dir.getFullPathName().toRawUTF8(), 0755), 0);
        chownTree (own, *user);
        chownTree (own.getChildFile ("in.wav"), *user);
    }
    for (const auto& [mask, mode] : { std::pair<const char*, mode_t> { "0222", 0444 }, { "0277", 0400 }, { "0077", 0600 } })
    {
        SCOPED_TRACE (mask);
        const auto out = own.getChildFile (juce::String ("u") + mask + ".wav");
        const auto command = "umask " + std::string (mask) + " && \"$R\" in.wav " + out.getFileName().toStdString() + " --state "
                             + out.getFileName().toStdString() + ".state";
        const auto r = shell (user != nullptr ? asUser (*user, "sh -c " + quoted (juce::String (command))) : command, inFolder (own));
        ASSERT_EQ (r.code, 0) << r.text;
        struct stat st {};
        ASSERT_EQ (stat (out.getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, mode) << "the umask gives the output its mode, as for every tool";
        EXPECT_GT (readBack (out).getNumSamples(), 0);
    }
}

TEST_F (RenderDestination, MessagesNameTheRealFault)
{
    const auto state = savedState();
    ASSERT_TRUE (dir.getChildFile ("s.state").replaceWithData (state.getData(), state.getSize()));
    ASSERT_TRUE (dir.getChildFile ("o.wav").replaceWithText ("an earlier render\n"));

    // Out of descriptors at any point before the render: the system's reason, never a verdict on the file.
    for (int limit = 4; limit <= 8; ++limit)
    {
        SCOPED_TRACE (limit);
        const auto before = snapshot (dir);
        const auto r = shell ("ulimit -n " + std::to_string (limit) + " && exec \"$R\" bass.wav o.wav --state s.state", inFolder (dir));
        EXPECT_EQ (r.text.find ("not a saved state"), std::string::npos) << r.text;
        if (r.code != 0)
        {
            EXPECT_NE (r.text.find ("Too many open files"), std::string::npos) << r.text;
            EXPECT_TRUE (snapshot (dir) == before) << "a file changed";
        }
    }

    // A socket is a socket, not a folder. In a folder of its own, which the snapshot never reads.
    const auto odd = dir.getChildFile ("odd");
    ASSERT_TRUE (odd.createDirectory());
    for (const char* name : { "sock.wav", "sock.state" })
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto socketPath = odd.getChildFile (name).getFullPathName();
        ASSERT_LT ((size_t) socketPath.getNumBytesAsUTF8(), sizeof (address.sun_path));
        std::strcpy (address.sun_path, socketPath.toRawUTF8());
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (bind (fd, (const sockaddr*) &address, sizeof (address)), 0);
        close (fd);
    }
    for (const auto& args : { juce::StringArray { input.getFullPathName(), odd.getChildFile ("sock.wav").getFullPathName() },
                              juce::StringArray { input.getFullPathName(), path ("n.wav"), "--state",
                                                  odd.getChildFile ("sock.state").getFullPathName() } })
    {
        const auto r = render (args);
        expectRefusal (r, 1, "is a socket");
        EXPECT_FALSE (dir.getChildFile ("n.wav").exists());
    }
}

TEST_F (RenderDestination, WorksInAFolderPastTheLongestPathTheKernelTakes)
{
    // 23 folders of 200 letters: past PATH_MAX (4,096 bytes) wherever the scratch folder is.
    const std::string step (200, 'd');
    int folder = open (dir.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY);
    ASSERT_GE (folder, 0);
    for (int i = 0; i < 23; ++i)
    {
        ASSERT_EQ (mkdirat (folder, step.c_str(), 0755), 0);
        const int next = openat (folder, step.c_str(), O_PATH | O_DIRECTORY);
        close (folder);
        ASSERT_GE ((folder = next), 0);
    }
    const auto deep = [folder]
    {
        if (fchdir (folder) != 0)
            _exit (126);
    };
    const auto copied = shell ("cp " + quoted (input.getFullPathName()) + " in.wav && pwd -P | wc -c", deep);
    ASSERT_EQ (copied.code, 0) << copied.text;
    EXPECT_GT (std::stoi (copied.text), 4533);

    // The built-in line, then a file with a state and the same names again, replaced.
    for (const char* command : { "\"$R\" -o line.wav", "\"$R\" in.wav o.wav --state s.state", "\"$R\" in.wav o.wav --state s.state" })
    {
        SCOPED_TRACE (command);
        const auto r = shell (command, deep);
        EXPECT_EQ (r.code, 0) << r.text;
    }
    const auto listed = shell ("ls -A", deep);
    EXPECT_EQ (listed.text, "in.wav\nline.wav\no.wav\ns.state\n");
    const auto checked = shell ("sox --i -s o.wav && sox --i -s line.wav", deep);
    EXPECT_EQ (checked.code, 0) << checked.text;
    close (folder);
}

// A folder whose path is exactly `length` bytes, made a step at a time under `base` (the kernel takes no
// longer path whole): names of 200 letters, then one of what is left. The folder is held open (O_PATH);
// -1 when a step failed.
std::pair<int, std::string> folderOfLength (const juce::File& base, size_t length)
{
    std::string path = base.getFullPathName().toStdString();
    int folder = open (path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0 && path.size() + 1 < length)
    {
        const auto left = length - path.size() - 1; // the next name's bytes, after its slash
        const std::string name (left <= 255 ? left : 200, 'p');
        const int next = mkdirat (folder, name.c_str(), 0755) == 0 ? openat (folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        close (folder);
        folder = next;
        path += "/" + name;
    }
    if (path.size() != length && folder >= 0)
    {
        close (folder);
        folder = -1;
    }
    return { folder, path };
}

// The names in a folder held open, in order.
std::string namesIn (int folder)
{
    const int listed = openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? fdopendir (listed) : nullptr;
    if (d == nullptr)
        return "(cannot list)";
    std::vector<std::string> names;
    while (const auto* e = readdir (d))
        if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
            names.emplace_back (e->d_name);
    closedir (d);
    std::sort (names.begin(), names.end());
    std::string all;
    for (const auto& n : names)
        all += n + " ";
    return all;
}

// Where the kernel stops taking a path whole: up to 4,095 bytes (PATH_MAX with its terminating zero) a
// name is opened as it is, from 4,096 a part at a time. An input and an output at, and one byte either
// side of, that length: as the file's own path, which the input is opened and looked at by, and as its
// folder's, which each name is worked out from (then the input's path has its last slash at byte 4,096).
TEST_F (RenderDestination, PathsOneByteEitherSideOfTheLongestTheKernelTakesWhole)
{
    struct Case
    {
        bool isInput;
        bool ofFolder; // the length is the folder's path, else the file's
        size_t length;
    };
    std::vector<Case> cases;
    for (const bool isInput : { true, false })
        for (const bool ofFolder : { false, true })
            for (const size_t length : { size_t { 4095 }, size_t { 4096 }, size_t { 4097 } })
                cases.push_back ({ isInput, ofFolder, length });

    int row = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << (c.isInput ? "input" : "output") << " whose " << (c.ofFolder ? "folder's " : "")
                                           << "path is " << c.length << " bytes");
        const auto base = dir.getChildFile ("row" + juce::String (++row));
        ASSERT_TRUE (base.createDirectory());
        const std::string leaf = c.isInput ? "in.wav" : "out.wav";
        const auto [folder, folderPath] = folderOfLength (base, c.ofFolder ? c.length : c.length - 1 - leaf.size());
        ASSERT_GE (folder, 0) << folderPath;
        const auto deep = folderPath + "/" + leaf;
        ASSERT_EQ (deep.size(), c.ofFolder ? c.length + 1 + leaf.size() : c.length);
        if (c.isInput)
        {
            const int fd = openat (folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE (fd, 0);
            ASSERT_EQ (write (fd, inputBytes.getData(), inputBytes.getSize()), (ssize_t) inputBytes.getSize());
            close (fd);
        }
        const auto output = c.isInput ? base.getChildFile ("out.wav").getFullPathName().toStdString() : deep;
        const auto r = render ({ c.isInput ? juce::String (deep) : input.getFullPathName(), juce::String (output) });
        EXPECT_EQ (r.code, 0) << r.err;
        EXPECT_NE (r.out.find ("wrote:    " + output + " "), std::string::npos) << r.out;
        struct stat written {};
        EXPECT_EQ (c.isInput ? stat (output.c_str(), &written) : fstatat (folder, leaf.c_str(), &written, 0), 0);
        EXPECT_GT (written.st_size, 44);
        EXPECT_EQ (namesIn (folder), leaf + " ") << "nothing else in the folder";
        close (folder);
    }
}
} // namespace
