/*
 * Looks for a product's PDF manual in the installed folders and hands it to the desktop, or opens
 * the web address instead. openManual builds the file name, findManual walks manualFolders in
 * order, and on Linux launchDetached starts the opener as a separate process. Its result says that
 * the opener started, not that it showed anything.
 */
#include "editor/ManualLauncher.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

#ifndef ORVEL_MANUALS_URL
 // The file name is appended as it is, so a replacement defined by the build has to end in a
 // slash.
 #define ORVEL_MANUALS_URL "https://norvask.example/manuals/"
#endif

namespace orvel
{
juce::Array<juce::File> manualFolders()
{
    juce::Array<juce::File> folders;
#if JUCE_LINUX || JUCE_BSD
    auto dirs = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
    if (dirs.trim().isEmpty())
        dirs = "/usr/local/share:/usr/share";
    for (const auto& dir : juce::StringArray::fromTokens (dirs, ":", {}))
        if (juce::File::isAbsolutePath (dir)) // a relative entry is not valid and would depend on the host's cwd
            folders.add (juce::File (dir).getChildFile ("Norvask DSP").getChildFile ("Manuals"));
#else
    folders.add (juce::File ("/Library/Application Support/Norvask DSP/Manuals"));
#endif
    return folders;
}

juce::File findManual (const juce::String& fileName)
{
    for (const auto& folder : manualFolders())
    {
        const auto f = folder.getChildFile (fileName);
#if JUCE_LINUX || JUCE_BSD
        struct stat info;
        // stat follows links, so a link is judged by the file it points to. One execute bit is
        // enough to pass over a file, and the search goes on in the next folder.
        if (::stat (f.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
            && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
            return f;
#else
        if (f.existsAsFile())
            return f;
#endif
    }
    return {};
}

bool launchDetached (const juce::String& program, const juce::String& argument)
{
#if JUCE_LINUX || JUCE_BSD
    // A pipe closed by a successful exec tells the parent whether the program started.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    // Copied before the fork, because the child must not allocate: another host thread may have
    // held the heap lock at that moment.
    const auto prog = program.toStdString();
    const auto arg = argument.toStdString();
    const auto child = ::fork();
    if (child < 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        return false;
    }
    if (child == 0)
    {
        // The middle process exits at once; the grandchild belongs to init, which reaps it.
        ::close (fds[0]);
        ::setsid();
        const auto grandchild = ::fork();
        if (grandchild == 0)
        {
            char* const argv[] { const_cast<char*> (prog.c_str()), const_cast<char*> (arg.c_str()), nullptr };
            ::execvp (prog.c_str(), argv);
            const int err = errno;
            [[maybe_unused]] const auto n = ::write (fds[1], &err, sizeof (err));
            ::_exit (127);
        }
        ::_exit (grandchild < 0 ? 1 : 0);
    }

    ::close (fds[1]);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    int err = 0;
    ssize_t n;
    do
        n = ::read (fds[0], &err, sizeof (err));
    while (n < 0 && errno == EINTR);
    ::close (fds[0]);
    // The read gives 0 bytes when exec closed the pipe and sizeof (int) when errno was written. A
    // failed second fork also gives 0 bytes, hence the exit status check.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 && n == 0;
#else
    juce::ignoreUnused (program, argument);
    return false;
#endif
}

void openManual (const juce::String& productWord)
{
    const auto fileName = productWord.removeCharacters (" ") + "-Manual.pdf";
    const auto url = juce::String (ORVEL_MANUALS_URL) + fileName;
#if JUCE_LINUX || JUCE_BSD
    const auto manual = findManual (fileName);
    if (manual != juce::File() && launchDetached ("xdg-open", manual.getFullPathName()))
        return;
    launchDetached ("xdg-open", url);
#else
    const auto manual = findManual (fileName);
    if (manual != juce::File() && manual.startAsProcess())
        return;
    juce::URL (url).launchInDefaultBrowser();
#endif
}
} // namespace orvel
