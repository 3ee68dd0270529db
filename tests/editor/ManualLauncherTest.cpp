// The help menu's manual: which file counts as installed, and launching without leaving zombies.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "editor/ManualLauncher.h"

#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The destructor body runs before the members are destroyed, so the whole tree is gone by the time
// holder cleans up its own path.
struct TempTree
{
    juce::TemporaryFile holder;
    // Initialised from holder, so it must stay declared after it.
    juce::File root { holder.getFile() };
    TempTree() { root.createDirectory(); }
    ~TempTree() { root.deleteRecursively(); }
};

struct ScopedEnv
{
    // Only the pointer n is kept, so the name must outlive this object; the tests pass string
    // literals.
    ScopedEnv (const char* n, const juce::String& value) : name (n)
    {
        // The old value is copied into a String because the setenv below may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv (n))
            previous = old, had = true;
        ::setenv (n, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        // had tells a variable that was unset from one that was set but empty, so each is put back
        // as it was.
        if (had)
            ::setenv (name, previous.toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    juce::String previous;
    bool had = false;
};

juce::File manualIn (const juce::File& dataDir)
{
    return dataDir.getChildFile ("Norvask DSP/Manuals/Orvel-Manual.pdf");
}

// Children of this process: those still running, and those that have exited but were never reaped.
struct Children
{
    int running = 0, zombies = 0;
};

Children childrenOfThisProcess()
{
    Children c;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // The process name sits in parentheses and may itself hold spaces or parentheses, so
        // splitting starts after the last one. "123 (a b) Z 77 0" leaves "Z 77 0": the state is
        // field 0 and the parent id field 1.
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (afterName, " ", {});
        // Folders in /proc that are not processes, and processes that vanish during the scan, give
        // no stat text and fail the size test.
        if (fields.size() > 2 && fields[1].getIntValue() == (int) ::getpid())
            ++(fields[0] == "Z" ? c.zombies : c.running);
    }
    return c;
}

// A stand-in for the desktop opener that records what it was asked to open. The record is written under
// another name and renamed, so it appears whole.
juce::File fakeOpener (const juce::File& binDir, const juce::File& record)
{
    binDir.createDirectory();
    auto script = binDir.getChildFile ("xdg-open");
    const auto part = record.getFullPathName() + ".part";
    // printf '%s' adds no newline, so the record equals the argument exactly and the tests can
    // compare it directly.
    script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > '" + part + "' && mv '" + part + "' '"
                                + record.getFullPathName() + "'\n", false, false, "\n");
    ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    return script;
}

bool waitUntil (const std::function<bool()>& done)
{
    // The limit is five seconds; done is tested before the clock, so a condition that already
    // holds returns without sleeping.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}

juce::String waitFor (const juce::File& record)
{
    // A timeout is not reported here: the missing record then loads as an empty string and the
    // caller's comparison fails.
    waitUntil ([&] { return record.existsAsFile(); });
    return record.loadFileAsString();
}
} // namespace

TEST (ManualLauncher, OnlyARegularNonExecutableFileCounts)
{
    TempTree t;
    const auto a = t.root.getChildFile ("a"), b = t.root.getChildFile ("b"), c = t.root.getChildFile ("c");
    // Four entries in search order; only c will hold an acceptable manual, so the search has to
    // get past a and b.
    ScopedEnv env ("XDG_DATA_DIRS", a.getFullPathName() + ":relative/dir:" + b.getFullPathName() + ":" + c.getFullPathName());

    EXPECT_EQ (orvel::findManual ("Orvel-Manual.pdf"), juce::File()) << "nothing installed";

    manualIn (a).createDirectory(); // a folder of that name
    manualIn (b).create();
    manualIn (b).replaceWithText ("#!/bin/sh\n");
    ::chmod (manualIn (b).getFullPathName().toRawUTF8(), 0755); // executable: the opener would run it
    EXPECT_EQ (orvel::findManual ("Orvel-Manual.pdf"), juce::File());

    manualIn (c).create();
    manualIn (c).replaceWithText ("%PDF-1.4\n");
    ::chmod (manualIn (c).getFullPathName().toRawUTF8(), 0644);
    EXPECT_EQ (orvel::findManual ("Orvel-Manual.pdf"), manualIn (c));

    const auto folders = orvel::manualFolders();
    EXPECT_EQ (folders.size(), 3) << "a relative entry is ignored";
}

TEST (ManualLauncher, DefaultDataFolders)
{
    ScopedEnv env ("XDG_DATA_DIRS", "");
    const auto folders = orvel::manualFolders();
    ASSERT_EQ (folders.size(), 2);
    EXPECT_EQ (folders[0].getFullPathName(), "/usr/local/share/Norvask DSP/Manuals");
    EXPECT_EQ (folders[1].getFullPathName(), "/usr/share/Norvask DSP/Manuals");
}

TEST (ManualLauncher, OpensTheLocalFileElseTheWebAddressAndLeavesNoZombie)
{
    TempTree t;
    const auto record = t.root.getChildFile ("opened.txt");
    fakeOpener (t.root.getChildFile ("bin"), record);
    // The fake opener's folder comes first so it wins over a real xdg-open; the system folders
    // stay because the script needs mv.
    ScopedEnv path ("PATH", t.root.getChildFile ("bin").getFullPathName() + ":/usr/bin:/bin");
    const auto data = t.root.getChildFile ("share");
    // The share folder does not exist yet, so the first launch finds no local manual and uses the
    // web address.
    ScopedEnv dirs ("XDG_DATA_DIRS", data.getFullPathName());

    orvel::openManual ("Orvel");
    EXPECT_EQ (waitFor (record), "https://norvask.example/manuals/Orvel-Manual.pdf");
    // Without this the next waitFor would return at once with the record of the first launch.
    record.deleteFile();

    manualIn (data).create();
    manualIn (data).replaceWithText ("%PDF-1.4\n");
    orvel::openManual ("Orvel");
    EXPECT_EQ (waitFor (record), manualIn (data).getFullPathName());

    // An opener this process forked and never reaped turns into a zombie once it exits: wait for that.
    EXPECT_TRUE (waitUntil ([] { return childrenOfThisProcess().running == 0; })) << "a child still runs";
    EXPECT_EQ (childrenOfThisProcess().zombies, 0);
}

TEST (ManualLauncher, AMissingProgramIsReported)
{
    EXPECT_FALSE (orvel::launchDetached ("/no/such/opener", "x"));
    // Counted straight after the call with no wait, so a child that has already exited must have
    // been reaped by then.
    EXPECT_EQ (childrenOfThisProcess().zombies, 0);
}
