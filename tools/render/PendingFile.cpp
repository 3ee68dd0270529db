#include "PendingFile.h"
#include "FileKind.h"
#include "OpenPath.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <grp.h>
#include <pwd.h>
#include <vector>

namespace orvel::render
{
namespace
{
    // What the signal handler may touch: fixed buffers and flags, no allocation and no JUCE. A hidden file
    // is its held folder and its short name, so it is found wherever the folder has gone.
    constexpr int kSlots = 4;
    constexpr size_t kNameBytes = 32;
    int pendingFolders[kSlots] = { -1, -1, -1, -1 };
    char pendingNames[kSlots][kNameBytes];
    volatile sig_atomic_t slotInUse[kSlots] = {};

    // The thread that is creating or committing files, 0 when none. A signal taken by another thread waits
    // for it, so the handler never removes a file half way through a commit or just before it is created.
    volatile sig_atomic_t changingThread = 0;

    // Where the handler runs, so that it still runs when the fault is the stack running out.
    alignas (16) char handlerStack[1 << 16];

    // The signals whose default action ends the process, besides the real-time ones. SIGKILL and SIGSTOP
    // can't be caught; those that stop, continue or do nothing leave the files for later.
    constexpr int kEndingSignals[] = { SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                       SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU,
                                       SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS };

    int currentThread() { return (int) ::syscall (SYS_gettid); }

    extern "C" void removePendingAndDie (int sig)
    {
        const int savedErrno = errno;
        const int me = currentThread();
        while (changingThread != 0 && changingThread != me)
        {
            const timespec pause { 0, 1000000 };
            ::nanosleep (&pause, nullptr);
        }
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] != 0)
                ::unlinkat (pendingFolders[i], pendingNames[i], 0);
        // The handler stays until here: a second signal, on any thread, comes here too instead of ending the
        // process with the files still there. Now the default, so the signal ends the process with its own
        // status once the handler returns (a fault recurs at its instruction and does the same).
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset (&byDefault.sa_mask);
        ::sigaction (sig, &byDefault, nullptr);
        errno = savedErrno;
        ::raise (sig);
    }

    void handle (int sig)
    {
        // Only a signal left at its default: one the caller ignores (nohup, or a closed pipe the renderer
        // shrugs off) or handles itself stays so.
        struct sigaction previous {};
        if (::sigaction (sig, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0
            || previous.sa_handler != SIG_DFL)
            return;
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigfillset (&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        ::sigaction (sig, &action, nullptr);
    }

    void installHandlersOnce()
    {
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        stack_t stack {};
        stack.ss_sp = handlerStack;
        stack.ss_size = sizeof (handlerStack);
        ::sigaltstack (&stack, nullptr);
        for (const int sig : kEndingSignals)
            handle (sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            handle (sig);
    }

    int claimSlot (int folder, const std::string& name)
    {
        if (name.size() >= kNameBytes)
            return -1;
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] == 0)
            {
                pendingFolders[i] = folder;
                std::strcpy (pendingNames[i], name.c_str());
                std::atomic_signal_fence (std::memory_order_seq_cst);
                slotInUse[i] = 1;
                return i;
            }
        return -1;
    }

    void releaseSlot (int slot)
    {
        if (slot >= 0)
            slotInUse[slot] = 0;
    }

    bool exists (int folder, const std::string& name)
    {
        struct stat st {};
        return ::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // 0 when something is at the name, else why not: only ENOENT says nothing is there.
    int lookUp (int folder, const std::string& name, struct stat& st)
    {
        return ::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

    // Every rename is the one system call, with or without flags, so a tracer sees each step of a commit alike.
    int renameIn (int folder, const std::string& from, const std::string& to, unsigned int flags)
    {
        return (int) ::syscall (SYS_renameat2, folder, from.c_str(), folder, to.c_str(), flags);
    }

    // The answer of a filesystem that has no such flag, rather than a failure of the rename itself.
    bool noSuchFlag (int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

    // A rename that fails where the new name is taken; plain, just after a look, where the filesystem has
    // no flags for it (exFAT, FAT).
    int renameToNew (int folder, const std::string& from, const std::string& to)
    {
        if (renameIn (folder, from, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (! noSuchFlag (errno))
            return -1;
        // A look that fails says nothing about the name: it is not taken as free.
        struct stat st {};
        if (const int seen = lookUp (folder, to, st); seen != ENOENT)
        {
            errno = seen == 0 ? EEXIST : seen;
            return -1;
        }
        return renameIn (folder, from, to, 0);
    }

    juce::String userName (uid_t uid)
    {
        const auto* p = ::getpwuid (uid);
        return p != nullptr ? juce::String (p->pw_name) : juce::String ((int) uid);
    }

    juce::String groupName (gid_t gid)
    {
        const auto* g = ::getgrgid (gid);
        return g != nullptr ? juce::String (g->gr_name) : juce::String ((int) gid);
    }

    // What stands at a name, for a line that says what changed there.
    juce::String whatIs (mode_t mode)
    {
        return S_ISREG (mode) ? juce::String ("a file") : S_ISLNK (mode) ? juce::String ("a symbolic link") : fileKind (mode);
    }

    juce::String madeAtName (mode_t mode) { return whatIs (mode) + " was made at its name during the render; it is left as it is"; }

    const char* const madeDuringRender = "a file was made at its name during the render; it is left as it is";
} // namespace

SignalsHeld::SignalsHeld()
{
    sigset_t all;
    sigfillset (&all);
    pthread_sigmask (SIG_BLOCK, &all, &before);
    previousThread = changingThread;
    changingThread = currentThread();
}

SignalsHeld::~SignalsHeld()
{
    changingThread = previousThread;
    pthread_sigmask (SIG_SETMASK, &before, nullptr);
}

std::unique_ptr<PendingFile> PendingFile::create (const juce::File& target, juce::String& error)
{
    const int folder = openPath (AT_FDCWD, target.getParentDirectory().getFullPathName().toStdString(), O_PATH | O_DIRECTORY);
    if (folder < 0)
    {
        error = errnoText (errno);
        return nullptr;
    }
    return create (folder, target, error);
}

std::unique_ptr<PendingFile> PendingFile::create (int folder, const juce::File& target, juce::String& error)
{
    installHandlersOnce();
    // Whatever is at the name now is the file checked. Held open, it stays the same file to the commit, which
    // replaces it only if it is still the one there (an inode number alone could be a new file's by then).
    const std::string targetName = target.getFileName().toStdString();
    const int checked = ::openat (folder, targetName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat old {};
    const bool replacing = checked >= 0 && ::fstat (checked, &old) == 0 && S_ISREG (old.st_mode);
    // The file it replaces keeps its mode, and the new one has it from the start: a private file is never
    // readable by others, not even under its hidden name. Writable by its owner all the same: the writers
    // open it again by name (the commit sets the exact mode).
    const mode_t mode = replacing ? ((old.st_mode & 0777) | S_IWUSR) : 0666;
    auto giveUp = [&] (const juce::String& why)
    {
        if (checked >= 0)
            ::close (checked);
        ::close (folder);
        error = why;
        return nullptr;
    };

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // Short and of fixed length, so any name the folder takes leaves room for it.
        const auto name = (".orvel-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
                           + ".part")
                              .toStdString();
        int fd = -1, slot = -1, why = 0;
        {
            // Claimed before the file exists, so a signal in between can't leave it behind.
            const SignalsHeld held;
            slot = claimSlot (folder, name);
            fd = ::openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            why = errno;
            if (fd >= 0 && slot < 0)
            {
                ::unlinkat (folder, name.c_str(), 0);
                ::close (fd);
                return giveUp ("too many files in progress");
            }
            if (fd < 0)
                releaseSlot (slot);
        }
        if (fd >= 0)
        {
            if (replacing)
                ::fchmod (fd, mode); // the umask may have taken bits the old file has
            std::unique_ptr<PendingFile> pending (new PendingFile (target, folder, fd, checked, name, slot));
            // A name the folder can't hold (exFAT and FAT refuse some characters) is found now, not after
            // the render.
            bool unused = false;
            if (const auto refused = pending->probe (targetName, {}, unused); refused.isNotEmpty())
            {
                error = refused;
                if (const auto left = pending->discard(); left.isNotEmpty())
                    error << "; " << left;
                return nullptr;
            }
            return pending;
        }
        if (why != EEXIST)
            return giveUp (errnoText (why));
    }
    return giveUp ("no free temporary name");
}

PendingFile::PendingFile (const juce::File& d, int f, int handle, int c, const std::string& t, int s)
    : destination (d), folder (f), fd (handle), checked (c), tempName (t), targetName (d.getFileName().toStdString()),
      backupName (t.substr (0, t.size() - 5) + ".old"), probeName (t.substr (0, t.size() - 5) + ".probe"), slot (s)
{
    // Through the held folder, so the writers reach the file even after the folder has moved.
    const auto viaFolder = "/proc/self/fd/" + std::to_string (folder);
    reachable = ::access (viaFolder.c_str(), F_OK) == 0 ? juce::File (viaFolder + "/" + tempName)
                                                         : d.getSiblingFile (juce::String (tempName));
}

PendingFile::~PendingFile()
{
    discard();
    releaseSlot (slot);
    ::close (fd);
    if (checked >= 0)
        ::close (checked);
    ::close (folder);
}

juce::String PendingFile::shown (const std::string& name) const
{
    return destination.getParentDirectory().getChildFile (juce::String::fromUTF8 (name.c_str())).getFullPathName();
}

juce::String PendingFile::probe (const std::string& name, const std::string& other, bool& same)
{
    // Only the folder knows which names it holds and which it takes as one (exFAT folds case by its own
    // table, case-folded ext4 by Unicode's): a hidden folder of its own gets a file of that very name, which
    // is then looked up under the other. Signals wait, so only a failed removal leaves it behind.
    same = false;
    const SignalsHeld held;
    clearProbe();
    if (::mkdirat (folder, probeName.c_str(), 0700) != 0)
        return errnoText (errno);
    juce::String why;
    bool fileLeft = false;
    const int probeFolder = ::openat (folder, probeName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (probeFolder < 0)
        why = errnoText (errno);
    else
    {
        const int made = ::openat (probeFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made < 0)
        {
            // The folder itself is there and held: a missing or invalid name means this name.
            const int e = errno;
            why = e == ENOENT || e == EINVAL || e == EILSEQ
                      ? "it can't hold the name '" + juce::String::fromUTF8 (name.c_str()) + "' (" + errnoText (e) + ")"
                      : errnoText (e);
        }
        else
        {
            ::close (made);
            struct stat st {};
            if (! other.empty())
            {
                same = ::fstatat (probeFolder, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                // Not found, or a name the folder can't hold: another name. Any other failure says nothing.
                if (! same && errno != ENOENT && errno != ENAMETOOLONG && errno != EINVAL && errno != EILSEQ)
                    why = errnoText (errno);
            }
            fileLeft = ::unlinkat (probeFolder, name.c_str(), 0) != 0 && errno != ENOENT;
        }
        ::close (probeFolder);
    }
    if (fileLeft || (::unlinkat (folder, probeName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT))
    {
        probeLeft = true;
        probeFile = fileLeft ? name : std::string();
    }
    return why;
}

juce::String PendingFile::clearProbe()
{
    if (! probeLeft)
        return {};
    int why = 0;
    if (! probeFile.empty() && ::unlinkat (folder, (probeName + "/" + probeFile).c_str(), 0) != 0 && errno != ENOENT)
        why = errno;
    else
    {
        probeFile.clear();
        if (::unlinkat (folder, probeName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            why = errno;
    }
    if (why == 0)
    {
        probeLeft = false;
        return {};
    }
    return "the hidden folder '" + shown (probeName) + "' could not be removed (" + errnoText (why)
           + "); it holds at most an empty file: delete it";
}

bool PendingFile::isNamedBy (const juce::File& other, juce::String& error)
{
    if (other == juce::File())
        return false;
    const int otherFolder = openPath (AT_FDCWD, other.getParentDirectory().getFullPathName().toStdString(), O_PATH | O_DIRECTORY);
    if (otherFolder < 0)
        return false;
    const bool sameFolder = exists (otherFolder, tempName);
    ::close (otherFolder);
    if (! sameFolder)
        return false;
    const auto otherName = other.getFileName().toStdString();
    if (otherName == targetName)
        return true;
    bool same = false;
    error = probe (targetName, otherName, same);
    return same;
}

juce::String PendingFile::folderStillThere() const
{
    struct stat held {}, named {};
    if (::fstat (folder, &held) != 0)
        return errnoText (errno);
    if (statPath (destination.getParentDirectory().getFullPathName().toStdString(), named) != 0 || named.st_dev != held.st_dev
        || named.st_ino != held.st_ino)
        return "its folder was moved or replaced during the render; nothing is written there";
    return {};
}

juce::String PendingFile::checkedStillThere (const struct stat& now) const
{
    struct stat was {};
    if (::fstat (checked, &was) != 0)
        return errnoText (errno);
    if (! sameFile (now, was))
        return (S_ISREG (now.st_mode) ? juce::String ("another file") : whatIs (now.st_mode))
               + " took its name during the render; it is left as it is";
    if (! S_ISREG (now.st_mode))
        return "it is " + fileKind (now.st_mode) + "; only a regular file is replaced";
    return {};
}

void PendingFile::keepOwnership (juce::StringArray& warnings)
{
    struct stat old {}, mine {};
    if (::fstat (checked, &old) != 0 || ::fstat (fd, &mine) != 0)
        return;
    const auto what = "the new '" + destination.getFullPathName() + "'";
    // Owner and group first: giving a file away clears set-id bits, which the mode then sets again.
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown (fd, old.st_uid, old.st_gid) != 0)
    {
        const int why = errno;
        // Without the right to give a file away, the group alone may still be one this user is in.
        if (mine.st_gid != old.st_gid)
            ::fchown (fd, (uid_t) -1, old.st_gid);
        ::fstat (fd, &mine);
        if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
            warnings.add (what + " is owned by " + userName (mine.st_uid) + ":" + groupName (mine.st_gid) + ", not "
                          + userName (old.st_uid) + ":" + groupName (old.st_gid) + " as the old one was: " + errnoText (why));
    }

    // Extended attributes, an access list among them: read through the held file, whatever its mode.
    const auto oldPath = "/proc/self/fd/" + std::to_string (checked);
    std::vector<char> list (4096);
    ssize_t n = 0;
    while ((n = ::listxattr (oldPath.c_str(), list.data(), list.size())) < 0 && errno == ERANGE)
        list.resize (list.size() * 4);
    if (n < 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
        warnings.add (what + " may lack the old one's extended attributes, which could not be listed: " + errnoText (errno));
    juce::StringArray lost;
    int lostWhy = 0;
    std::vector<char> value;
    for (ssize_t at = 0; n > 0 && at < n; at += (ssize_t) std::strlen (list.data() + at) + 1)
    {
        const char* name = list.data() + at;
        ssize_t size = ::getxattr (oldPath.c_str(), name, nullptr, 0);
        if (size >= 0)
        {
            value.resize ((size_t) size + 1);
            size = ::getxattr (oldPath.c_str(), name, value.data(), value.size());
        }
        if (size < 0 || ::fsetxattr (fd, name, value.data(), (size_t) size, 0) != 0)
        {
            lostWhy = errno;
            lost.add (name);
        }
    }
    if (! lost.isEmpty())
        warnings.add (what + " lacks the old one's extended attribute" + (lost.size() > 1 ? "s " : " ")
                      + lost.joinIntoString (", ") + ": " + errnoText (lostWhy));

    // The permissions the user gave the old file, also if they changed during the render.
    ::fchmod (fd, old.st_mode & 0777);
}

juce::String PendingFile::undoBackup (bool movedAside)
{
    // The backup is the file checked or whatever stood at the name instead; either way it goes back, or,
    // as a second name, goes only while another name holds it. Only a backup that is surely not there is
    // none: one that can't be looked at may hold the only copy, and is named.
    struct stat backup {}, now {};
    const int seen = lookUp (folder, backupName, backup);
    if (seen == ENOENT)
        return {};
    int why = seen;
    if (movedAside)
    {
        if (renameToNew (folder, backupName, targetName) == 0)
            return {};
        why = errno;
    }
    else if (seen == 0)
    {
        // A second name goes only while the name holds the same file; one that can't be seen is kept.
        why = lookUp (folder, targetName, now);
        if (why == 0 && sameFile (now, backup))
        {
            if (::unlinkat (folder, backupName.c_str(), 0) == 0)
                return {};
            why = errno;
        }
    }
    return "the old contents of '" + destination.getFullPathName() + "' are in '" + shown (backupName) + "'"
           + (why != 0 && why != ENOENT ? " (" + errnoText (why) + ")" : juce::String());
}

juce::String PendingFile::swapIn (juce::StringArray& warnings)
{
    struct stat now {};
    const bool present = ::fstatat (folder, targetName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (! present && errno != ENOENT)
        return errnoText (errno);

    if (! present)
    {
        // A name that was new (or whose file went away) must still be new as it takes the file: a file made
        // there meanwhile is someone's, not the one checked.
        if (renameIn (folder, tempName, targetName, RENAME_NOREPLACE) == 0)
        {
            part = Part::gone;
            swap = Swap::created;
            return {};
        }
        if (errno == EEXIST)
            return madeDuringRender;
        if (! noSuchFlag (errno))
            return errnoText (errno);
        // No rename flags: a second name, which is made only where none is, then the hidden one goes.
        if (::linkat (folder, tempName.c_str(), folder, targetName.c_str(), 0) == 0)
        {
            part = Part::newToo; // the hidden name goes when the commit is done
            swap = Swap::created;
            return {};
        }
        if (errno == EEXIST)
            return madeDuringRender;
        // Nor links (exFAT, FAT): a look just before the rename is all there is.
        if (renameToNew (folder, tempName, targetName) != 0)
            return errno == EEXIST ? juce::String (madeDuringRender) : errnoText (errno);
        part = Part::gone;
        swap = Swap::created;
        return {};
    }

    if (checked < 0)
        return madeAtName (now.st_mode);
    if (const auto changed = checkedStillThere (now); changed.isNotEmpty())
        return changed;

    // The old file first gets a second, hidden name (or, where a filesystem can't link, moves to it), which
    // keeps it until every target has its new file; then it is looked at once more, under that name.
    if (exists (folder, backupName))
        return errnoText (EEXIST);
    bool movedAside = false;
    if (::linkat (folder, targetName.c_str(), folder, backupName.c_str(), 0) != 0)
    {
        if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
            return errnoText (errno);
        if (renameToNew (folder, targetName, backupName) != 0)
            return errnoText (errno);
        movedAside = true;
    }
    struct stat backup {};
    juce::String changed;
    if (::fstatat (folder, backupName.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0)
        changed = errnoText (errno);
    else
        changed = checkedStillThere (backup);
    if (changed.isEmpty() && stillReplaceable != nullptr
        && ! stillReplaceable (juce::File (reachable.getParentDirectory().getChildFile (juce::String (backupName)))))
        changed = notReplaceable;
    if (changed.isNotEmpty())
    {
        const auto kept = undoBackup (movedAside);
        return kept.isEmpty() ? changed : changed + "; " + kept;
    }

    keepOwnership (warnings);
    swap = movedAside ? Swap::movedAside : Swap::backedUp;
    if (movedAside)
    {
        if (renameToNew (folder, tempName, targetName) == 0)
        {
            part = Part::gone;
            return {};
        }
        const auto why = errno == EEXIST ? juce::String (madeDuringRender) : errnoText (errno);
        const auto kept = undoBackup (true);
        swap = Swap::none;
        return kept.isEmpty() ? why : why + "; " + kept;
    }

    // Exchanged, the file that goes out is seen: if another took the name in the instant since the look
    // above, or it can't be seen, it comes back.
    if (renameIn (folder, tempName, targetName, RENAME_EXCHANGE) == 0)
    {
        struct stat out {};
        const int seen = lookUp (folder, tempName, out);
        if (seen == 0 && sameFile (out, backup))
        {
            part = Part::oldToo; // a second name of the backup, which goes first when the commit is done
            return {};
        }
        swap = Swap::none;
        if (renameIn (folder, tempName, targetName, RENAME_EXCHANGE) != 0)
        {
            // All stay: the render at the name, the file that came meanwhile under the hidden name, the one
            // checked under the backup name.
            discarded = true;
            releaseSlot (slot);
            slot = -1;
            return (seen == 0 ? juce::String ("another file took its name during the commit and is")
                              : errnoText (seen) + "; the file that was at its name is")
                   + " now in '" + shown (tempName) + "'; the old contents of '" + destination.getFullPathName()
                   + "' are in '" + shown (backupName) + "'";
        }
        const auto kept = undoBackup (false);
        const auto why = seen == 0 ? juce::String ("another file took its name during the commit; it is left as it is")
                                   : errnoText (seen);
        return kept.isEmpty() ? why : why + "; " + kept;
    }
    if (! noSuchFlag (errno))
    {
        const auto why = errnoText (errno);
        const auto kept = undoBackup (false);
        swap = Swap::none;
        return kept.isEmpty() ? why : why + "; " + kept;
    }
    // A filesystem that can't exchange: the old file is safe under the backup name as the new one takes its own.
    if (renameIn (folder, tempName, targetName, 0) == 0)
    {
        part = Part::gone;
        return {};
    }
    const auto why = errnoText (errno);
    const auto kept = undoBackup (false);
    swap = Swap::none;
    return kept.isEmpty() ? why : why + "; " + kept;
}

juce::String PendingFile::swapBack()
{
    const auto was = swap;
    swap = Swap::none;
    if (was == Swap::created)
    {
        // Only this render's own file goes: one that took the name since is someone else's.
        struct stat now {}, mine {};
        const int seen = lookUp (folder, targetName, now);
        if (seen == ENOENT)
            return {};
        if (seen != 0 || ::fstat (fd, &mine) != 0)
        {
            const auto why = errnoText (seen != 0 ? seen : errno);
            return "'" + destination.getFullPathName() + "', which was new, may hold this render: " + why;
        }
        if (! sameFile (now, mine))
            return {};
        if (::unlinkat (folder, targetName.c_str(), 0) == 0)
        {
            if (part == Part::newToo)
                part = Part::render;
            return {};
        }
        const auto why = errnoText (errno);
        return "'" + destination.getFullPathName() + "', which was new, holds this render: " + why;
    }
    if (was == Swap::backedUp || was == Swap::movedAside)
    {
        // The old file takes its name back over the new one in one step.
        if (renameIn (folder, backupName, targetName, 0) == 0)
            return {};
        const auto why = errnoText (errno);
        return "the old contents of '" + destination.getFullPathName() + "' are in '" + shown (backupName) + "' (" + why + ")";
    }
    return {};
}

juce::String PendingFile::discard()
{
    juce::StringArray notes;
    if (! committed && ! discarded)
    {
        discarded = true;
        if (part != Part::gone && ::unlinkat (folder, tempName.c_str(), 0) != 0 && errno != ENOENT)
        {
            // A folder that no longer lets its files go (made read-only or immutable meanwhile): the render at
            // least gives back its space, and the error names it. A second name of a file in use stays whole.
            const auto why = errnoText (errno);
            const auto hidden = "'" + shown (tempName) + "'";
            if (part == Part::oldToo || part == Part::newToo)
                notes.add (hidden + ", a second name of the " + (part == Part::oldToo ? "old" : "new") + " '"
                           + destination.getFullPathName() + "', could not be removed (" + why + "); delete it");
            else if (::ftruncate (fd, 0) != 0)
                notes.add ("the unfinished " + hidden + " could not be removed (" + why + ")");
            else
                notes.add ("the unfinished " + hidden + " could not be removed (" + why + ") and is left empty");
        }
    }
    if (const auto left = clearProbe(); left.isNotEmpty())
        notes.add (left);
    return notes.joinIntoString ("; ");
}

void PendingFile::finish (juce::StringArray& warnings)
{
    committed = true;
    releaseSlot (slot);
    slot = -1;
    const auto target = "'" + destination.getFullPathName() + "'";
    // The hidden name goes first: while it holds the old file, the backup stays too, so the old file is never
    // left under a '.part' name alone. What can't be removed is still a success, with a line that names it.
    bool backupKept = false;
    if ((part == Part::oldToo || part == Part::newToo) && ::unlinkat (folder, tempName.c_str(), 0) != 0 && errno != ENOENT)
    {
        const auto why = errnoText (errno);
        if (part == Part::oldToo)
        {
            backupKept = true;
            warnings.add ("the old contents of " + target + " are still in '" + shown (tempName) + "', which could not be removed ("
                          + why + "), and in '" + shown (backupName) + "'; delete both when they are not wanted");
        }
        else
            warnings.add ("'" + shown (tempName) + "', a second name of the new " + target + ", could not be removed (" + why
                          + "); delete it");
    }
    part = Part::gone;
    if (! backupKept && (swap == Swap::backedUp || swap == Swap::movedAside)
        && ::unlinkat (folder, backupName.c_str(), 0) != 0 && errno != ENOENT)
    {
        const auto why = errnoText (errno);
        warnings.add ("the old contents of " + target + " are still in '" + shown (backupName) + "', which could not be removed ("
                      + why + "); delete it when they are not wanted");
    }
    if (const auto left = clearProbe(); left.isNotEmpty())
        warnings.add (left);
}

juce::String PendingFile::commitAll (std::initializer_list<PendingFile*> files, juce::StringArray& warnings)
{
    const SignalsHeld held;
    // A folder moved away from its name takes nothing: the user named a place, not whichever folder was there.
    for (auto* f : files)
        if (f != nullptr)
            if (const auto why = f->folderStillThere(); why.isNotEmpty())
                return "cannot replace '" + f->destination.getFullPathName() + "': " + why;

    std::vector<PendingFile*> inPlace;
    juce::StringArray notKept; // said only of files that are committed
    for (auto* f : files)
    {
        if (f == nullptr)
            continue;
        if (const auto why = f->swapIn (notKept); why.isNotEmpty())
        {
            juce::StringArray line { "cannot replace '" + f->destination.getFullPathName() + "': " + why };
            for (auto it = inPlace.rbegin(); it != inPlace.rend(); ++it)
                if (const auto kept = (*it)->swapBack(); kept.isNotEmpty())
                    line.add (kept);
            return line.joinIntoString ("; ");
        }
        inPlace.push_back (f);
    }
    for (auto* f : inPlace)
        f->finish (notKept);
    warnings.addArray (notKept);
    return {};
}

juce::String PendingFile::discardAll (std::initializer_list<PendingFile*> files)
{
    const SignalsHeld held;
    juce::StringArray notes;
    for (auto* f : files)
        if (f != nullptr)
            if (const auto note = f->discard(); note.isNotEmpty())
                notes.add (note);
    return notes.joinIntoString ("; ");
}
} // namespace orvel::render
