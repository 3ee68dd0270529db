#include "PendingFile.h"
#include "FileKind.h"
#include "OpenPath.h"

#include <algorithm>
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
    // is its held folder, its short name and the file it must still be, so it is found wherever the folder
    // has gone and only this render's own file goes.
    constexpr int kSlots = 4;
    constexpr size_t kNameBytes = 32;
    struct Slot
    {
        int folder = -1;
        char name[kNameBytes] {};
        dev_t dev = 0;
        ino_t ino = 0;
    };
    Slot slots[kSlots];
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
        {
            struct stat st {};
            if (slotInUse[i] != 0 && ::fstatat (slots[i].folder, slots[i].name, &st, AT_SYMLINK_NOFOLLOW) == 0
                && st.st_dev == slots[i].dev && st.st_ino == slots[i].ino)
                ::unlinkat (slots[i].folder, slots[i].name, 0);
        }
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

    // Called with signals held, once the file is there under the name.
    int claimSlot (int folder, const std::string& name, const struct stat& file)
    {
        if (name.size() >= kNameBytes)
            return -1;
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] == 0)
            {
                slots[i].folder = folder;
                std::strcpy (slots[i].name, name.c_str());
                slots[i].dev = file.st_dev;
                slots[i].ino = file.st_ino;
                std::atomic_signal_fence (std::memory_order_seq_cst);
                slotInUse[i] = 1;
                return i;
            }
        return -1;
    }

    void releaseSlot (int& slot)
    {
        if (slot >= 0)
            slotInUse[slot] = 0;
        slot = -1;
    }

    // Short and of fixed length, so any name the folder takes leaves room for it.
    std::string randomStem()
    {
        return (".orvel-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)).toStdString();
    }

    // Every rename is the one system call, with or without flags, so a tracer sees each step of a commit alike.
    int renameIn (int folder, const std::string& from, const std::string& to, unsigned int flags)
    {
        return (int) ::syscall (SYS_renameat2, folder, from.c_str(), folder, to.c_str(), flags);
    }

    // The answer of a filesystem that has no such flag, rather than a failure of the rename itself.
    bool noSuchFlag (int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP; }

    // A filesystem (or a rule) that makes no second name for a file.
    bool cannotLink (int error)
    {
        return error == EPERM || error == EACCES || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
    }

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
        if (::fstatat (folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
        return renameIn (folder, from, to, 0);
    }

    // A name for the file behind a descriptor (a nameless one, or any file held open), made only where no
    // name is: through /proc, or without it through the descriptor itself (which takes a privilege).
    int linkDescriptor (int source, int folder, const std::string& name)
    {
        const auto proc = "/proc/self/fd/" + std::to_string (source);
        if (::linkat (AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT)
            return -1;
        return ::linkat (source, "", folder, name.c_str(), AT_EMPTY_PATH);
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

    juce::String tookName (mode_t mode)
    {
        return (S_ISREG (mode) ? juce::String ("another file") : whatIs (mode)) + " took its name during the render; it is left as it is";
    }

    juce::String joined (const juce::String& why, const juce::String& more) { return more.isEmpty() ? why : why + "; " + more; }

    // The extended attributes of a file, by its path (a /proc path reaches a held file whatever its mode).
    std::vector<std::string> attributeNames (const std::string& path, int& error)
    {
        std::vector<char> list (4096);
        ssize_t n = 0;
        while ((n = ::listxattr (path.c_str(), list.data(), list.size())) < 0 && errno == ERANGE)
            list.resize (list.size() * 4);
        std::vector<std::string> names;
        error = n < 0 && errno != ENOTSUP && errno != EOPNOTSUPP ? errno : 0;
        for (ssize_t at = 0; n > 0 && at < n; at += (ssize_t) std::strlen (list.data() + at) + 1)
            names.emplace_back (list.data() + at);
        return names;
    }

    // What a new file inherited that the file it replaces lacks (a folder's default access list): it goes,
    // so the render is never readable by more users than the old file was. The security labels are the
    // system's, not ours to drop.
    juce::StringArray dropInherited (int fd, const std::string& oldPath, int& why)
    {
        int error = 0;
        const auto had = attributeNames (oldPath, error);
        const auto mine = attributeNames ("/proc/self/fd/" + std::to_string (fd), error);
        juce::StringArray kept;
        why = 0;
        for (const auto& name : mine)
            if (std::find (had.begin(), had.end(), name) == had.end() && name.rfind ("security.", 0) != 0
                && ::fremovexattr (fd, name.c_str()) != 0 && errno != ENODATA)
            {
                why = errno;
                kept.add (name);
            }
        return kept;
    }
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

std::unique_ptr<PendingFile> PendingFile::create (int folder, int checked, const juce::File& target, const juce::File& named,
                                                  juce::String& error)
{
    installHandlersOnce();
    auto giveUp = [&] (const juce::String& why)
    {
        if (checked >= 0)
            ::close (checked);
        ::close (folder);
        error = why;
        return nullptr;
    };
    struct stat old {};
    if (checked >= 0 && ::fstat (checked, &old) != 0)
        return giveUp (errnoText (errno));
    // The file it replaces keeps its mode, and the new one has it from the start: a private file is never
    // readable by others, not even on its way. It is written through the descriptor its creation returned.
    const mode_t mode = checked >= 0 ? (old.st_mode & 0777) : 0666;

    // Nameless where the filesystem can, so no one else can reach it until the commit names it.
    int fd = ::openat (folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    std::string tempName;
    int slot = -1;
    if (fd < 0)
    {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return giveUp (errnoText (errno));
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
        {
            const auto name = randomStem() + ".part";
            // A signal can't land between the file's creation and the note that lets the handler remove it.
            const SignalsHeld held;
            fd = ::openat (folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0)
            {
                if (errno == EEXIST)
                    continue;
                return giveUp (errnoText (errno));
            }
            struct stat made {};
            const auto why = ::fstat (fd, &made) != 0                        ? errnoText (errno)
                             : (slot = claimSlot (folder, name, made)) < 0 ? juce::String ("too many files in progress")
                                                                            : juce::String();
            if (why.isNotEmpty())
            {
                ::unlinkat (folder, name.c_str(), 0);
                ::close (fd);
                return giveUp (why);
            }
            tempName = name;
        }
        if (fd < 0)
            return giveUp ("no free temporary name");
    }

    std::unique_ptr<PendingFile> pending (new PendingFile (folder, fd, checked, target, named));
    pending->tempName = tempName;
    pending->part = tempName.empty() ? Part::none : Part::render;
    pending->slot = slot;
    if (checked >= 0)
    {
        // The umask may have taken bits the old file has; an access list the folder hands down goes.
        int why = 0;
        dropInherited (fd, "/proc/self/fd/" + std::to_string (checked), why);
        ::fchmod (fd, mode);
    }
    // A name the folder can't hold (exFAT and FAT refuse some characters) is found now, not after the render.
    bool unused = false;
    if (const auto refused = pending->probe (pending->targetName, {}, unused); refused.isNotEmpty())
    {
        error = joined (refused, pending->discard());
        return nullptr;
    }
    return pending;
}

PendingFile::PendingFile (int f, int handle, int c, const juce::File& t, const juce::File& n)
    : destination (t), named (n), folder (f), fd (handle), checked (c), stem (randomStem()),
      targetName (t.getFileName().toStdString())
{
    struct stat st {};
    if (::fstat (fd, &st) == 0)
    {
        renderDev = st.st_dev;
        renderIno = st.st_ino;
    }
    if (checked >= 0 && ::fstat (checked, &st) == 0)
    {
        checkedDev = st.st_dev;
        checkedIno = st.st_ino;
    }
    probeName = stem + ".probe";
}

PendingFile::~PendingFile()
{
    discard();
    releaseSlot (slot);
    ::close (fd);
    if (checked >= 0)
        ::close (checked);
    if (probeHeld >= 0)
        ::close (probeHeld);
    ::close (folder);
}

juce::String PendingFile::shown (const std::string& name) const
{
    return destination.getParentDirectory().getChildFile (juce::String::fromUTF8 (name.c_str())).getFullPathName();
}

juce::String PendingFile::quoted (const std::string& name) const { return render::quoted (shown (name)); }

PendingFile::Seen PendingFile::look (const std::string& name, int& why, mode_t* mode) const
{
    struct stat st {};
    if (::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        why = errno;
        return why == ENOENT ? Seen::nothing : Seen::failed;
    }
    why = 0;
    if (mode != nullptr)
        *mode = st.st_mode;
    if (st.st_dev == renderDev && st.st_ino == renderIno)
        return Seen::render;
    if (checked >= 0 && st.st_dev == checkedDev && st.st_ino == checkedIno)
        return Seen::checked;
    return Seen::other;
}

juce::String PendingFile::keptAt (const std::string& name) const
{
    int why = 0;
    const auto seen = name.empty() ? Seen::nothing : look (name, why);
    if (seen == Seen::checked)
        return "the old contents of " + render::quoted (destination) + " are in " + quoted (name);
    if (seen == Seen::failed)
        return quoted (name) + " could not be looked at (" + errnoText (why) + ") and is left; it holds at most the old contents of "
               + render::quoted (destination);
    return {};
}

juce::String PendingFile::hiddenNameLost (Seen seen, int why) const
{
    if (seen == Seen::failed)
        return errnoText (why);
    if (seen == Seen::nothing)
        return "its hidden file was removed during the render";
    return "another file took its hidden name " + quoted (tempName) + " during the render; it is left as it is";
}

int PendingFile::hiddenName (const char* suffix, std::string& name, bool render)
{
    // A fresh name each try: one someone else made meanwhile is theirs.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = (attempt == 0 ? stem : randomStem()) + suffix;
        const SignalsHeld held;
        if (linkDescriptor (render ? fd : checked, folder, candidate) != 0)
        {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        name = candidate;
        if (render)
        {
            struct stat st {};
            st.st_dev = renderDev;
            st.st_ino = renderIno;
            slot = claimSlot (folder, name, st);
        }
        return 0;
    }
    return EEXIST;
}

juce::String PendingFile::probe (const std::string& name, const std::string& other, bool& same)
{
    // Only the folder knows which names it holds and which it takes as one (exFAT folds case by its own
    // table, case-folded ext4 by Unicode's): a hidden folder of its own gets a file of that very name, which
    // is then looked up under the other. Signals wait, so only a failed removal leaves it behind.
    same = false;
    const SignalsHeld held;
    clearProbe();
    if (probeHeld >= 0)
        return errnoText (EEXIST); // the last one is still there, and named when the render ends
    // Exactly private, whatever the umask: a umask that takes the owner's write bit would leave a folder that
    // can't take the probe's file.
    const auto umaskWas = ::umask (0);
    const int madeFolder = ::mkdirat (folder, probeName.c_str(), 0700);
    const int madeWhy = errno;
    ::umask (umaskWas);
    if (madeFolder != 0)
        return errnoText (madeWhy);
    juce::String why;
    // Held from here on: what is removed is this folder and its file, never whatever stands at the name.
    probeHeld = ::openat (folder, probeName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (probeHeld < 0)
    {
        const int e = errno;
        if (e == ENOTDIR || e == ELOOP)
            return "its hidden folder was replaced while it was in use; what is there now is left as it is";
        // Not held, but just made: removing a folder by its name takes only an empty one.
        if (::unlinkat (folder, probeName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTDIR)
            return errnoText (e) + "; the hidden folder " + quoted (probeName) + " could not be removed (" + errnoText (errno)
                   + "); it holds at most an empty file: delete it";
        return errnoText (e);
    }
    const int made = ::openat (probeHeld, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made < 0)
    {
        // The folder itself is there and held: a missing or invalid name means this name.
        const int e = errno;
        why = e == ENOENT || e == EINVAL || e == EILSEQ
                  ? "it can't hold the name " + render::quoted (juce::String::fromUTF8 (name.c_str())) + " (" + errnoText (e) + ")"
                  : errnoText (e);
    }
    else
    {
        ::close (made);
        probeFile = name;
        struct stat st {};
        if (! other.empty())
        {
            same = ::fstatat (probeHeld, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            // Not found, or a name the folder can't hold: another name. Any other failure says nothing.
            if (! same && errno != ENOENT && errno != ENAMETOOLONG && errno != EINVAL && errno != EILSEQ)
                why = errnoText (errno);
        }
    }
    clearProbe();
    return why;
}

juce::String PendingFile::clearProbe()
{
    if (probeHeld < 0)
        return {};
    int why = 0;
    if (! probeFile.empty() && ::unlinkat (probeHeld, probeFile.c_str(), 0) != 0 && errno != ENOENT)
        why = errno;
    else
    {
        probeFile.clear();
        // Only while the name still holds this folder: one put there meanwhile is someone else's.
        struct stat held {}, atName {};
        if (::fstat (probeHeld, &held) != 0)
            why = errno;
        else if (::fstatat (folder, probeName.c_str(), &atName, AT_SYMLINK_NOFOLLOW) != 0)
            why = errno == ENOENT ? 0 : errno;
        else if (atName.st_dev == held.st_dev && atName.st_ino == held.st_ino
                 && ::unlinkat (folder, probeName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            why = errno;
    }
    if (why == 0)
    {
        ::close (probeHeld);
        probeHeld = -1;
        return {};
    }
    return "the hidden folder " + quoted (probeName) + " could not be removed (" + errnoText (why)
           + "); it holds at most an empty file: delete it";
}

bool PendingFile::isNamedBy (const juce::File& other, juce::String& error)
{
    if (other == juce::File())
        return false;
    const int otherFolder = openPath (AT_FDCWD, other.getParentDirectory().getFullPathName().toStdString(), O_PATH | O_DIRECTORY);
    if (otherFolder < 0)
        return false;
    struct stat mine {}, theirs {};
    const bool sameFolder = ::fstat (otherFolder, &theirs) == 0 && ::fstat (folder, &mine) == 0 && mine.st_dev == theirs.st_dev
                            && mine.st_ino == theirs.st_ino;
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
    struct stat held {}, now {};
    if (::fstat (folder, &held) != 0)
        return errnoText (errno);
    const auto path = destination.getParentDirectory().getFullPathName().toStdString();
    if (statPath (path, now) != 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            return errnoText (errno);
    }
    else if (now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return {};
    return "its folder was moved or replaced during the render; nothing is written there";
}

juce::String PendingFile::swapInNew()
{
    int why = 0;
    mode_t mode = 0;
    if (tempName.empty())
    {
        // The nameless render takes the name only where none is.
        if (linkDescriptor (fd, folder, targetName) == 0)
        {
            swap = Swap::created;
            return {};
        }
        if (errno != EEXIST)
            return errnoText (errno);
        return look (targetName, why, &mode) == Seen::failed ? errnoText (why) : madeAtName (mode);
    }

    if (const auto seen = look (tempName, why, &mode); seen != Seen::render)
        return hiddenNameLost (seen, why);
    // A name that was new (or whose file went away) must still be new as it takes the file: a file made there
    // meanwhile is someone's, not the one checked.
    if (renameIn (folder, tempName, targetName, RENAME_NOREPLACE) == 0)
    {
        part = Part::none;
        swap = Swap::created;
        return {};
    }
    auto taken = [&]
    { return look (targetName, why, &mode) == Seen::failed ? errnoText (why) : madeAtName (mode); };
    if (errno == EEXIST)
        return taken();
    if (! noSuchFlag (errno))
        return errnoText (errno);
    // No rename flags: a second name, which is made only where none is; the hidden one goes at the end.
    if (::linkat (folder, tempName.c_str(), folder, targetName.c_str(), 0) == 0)
    {
        swap = Swap::created;
        return {};
    }
    if (errno == EEXIST)
        return taken();
    // Nor links (exFAT, FAT): a look just before the rename is all there is.
    if (renameToNew (folder, tempName, targetName) != 0)
        return errno == EEXIST ? taken() : errnoText (errno);
    part = Part::none;
    swap = Swap::created;
    return {};
}

juce::String PendingFile::backUp (bool& movedAside)
{
    // The old file first gets a second, hidden name, made from the file held, so it is the file checked
    // whatever stands at its name; where that can't be (a file this user may not link, a filesystem without
    // /proc), from its name, and then looked at under the new one.
    movedAside = false;
    if (const int why = hiddenName (".old", backupName, false); why == 0)
        return {};
    else if (! cannotLink (why) && why != ENOENT)
        return errnoText (why);
    backupName = stem + ".old";
    int seenWhy = 0;
    mode_t mode = 0;
    if (::linkat (folder, targetName.c_str(), folder, backupName.c_str(), 0) != 0)
    {
        if (! cannotLink (errno))
            return errnoText (errno);
        // A filesystem that can't link (exFAT, FAT): the old file moves to the hidden name.
        if (renameToNew (folder, targetName, backupName) != 0)
            return errnoText (errno);
        movedAside = true;
    }
    const auto seen = look (backupName, seenWhy, &mode);
    if (seen == Seen::checked)
        return {};
    if (seen == Seen::nothing)
    {
        backupName.clear();
        return movedAside ? juce::String ("the old file was removed from its hidden backup name during the commit")
                          : juce::String ("its hidden backup was removed during the commit");
    }
    // Another file was at the name: it goes back, or, linked, its second name goes.
    const auto why = seen == Seen::failed ? errnoText (seenWhy) : tookName (mode);
    if (movedAside ? renameToNew (folder, backupName, targetName) != 0 : ::unlinkat (folder, backupName.c_str(), 0) != 0)
        return why + "; it is now at " + quoted (backupName) + " (" + errnoText (errno) + ")";
    backupName.clear();
    return why;
}

juce::String PendingFile::undoBackup (bool movedAside)
{
    // The backup goes back (moved aside), or, as a second name of the file checked, goes once the name shows
    // the file checked or another file: either way the old contents are where the name leads, or someone else
    // replaced them. Only a backup that holds the only copy, or one that can't be looked at, stays, named.
    if (backupName.empty())
        return {};
    int why = 0;
    const auto backup = look (backupName, why);
    if (backup == Seen::nothing || backup == Seen::other)
        return {};
    if (backup == Seen::checked)
    {
        if (movedAside)
        {
            if (renameToNew (folder, backupName, targetName) == 0)
                return {};
            why = errno;
        }
        else
        {
            const auto now = look (targetName, why);
            if (now == Seen::checked || now == Seen::other)
            {
                if (::unlinkat (folder, backupName.c_str(), 0) == 0 || errno == ENOENT)
                    return {};
                why = errno;
            }
        }
    }
    return "the old contents of " + render::quoted (destination) + " are in " + quoted (backupName)
           + (why != 0 && why != ENOENT ? " (" + errnoText (why) + ")" : juce::String());
}

juce::String PendingFile::swapIn (juce::StringArray& warnings)
{
    int why = 0;
    mode_t mode = 0;
    const auto now = look (targetName, why, &mode);
    if (now == Seen::failed)
        return errnoText (why);
    if (now == Seen::nothing)
        return swapInNew();
    if (checked < 0)
        return madeAtName (mode);
    if (now != Seen::checked)
        return tookName (mode);
    if (stillReplaceable != nullptr)
    {
        // Read through the file held: the name could lead elsewhere by now.
        const int reading = ::open (("/proc/self/fd/" + std::to_string (checked)).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (reading < 0)
            return errnoText (errno);
        const auto refused = stillReplaceable (reading);
        ::close (reading);
        if (refused.isNotEmpty())
            return refused;
    }

    bool movedAside = false;
    if (const auto refused = backUp (movedAside); refused.isNotEmpty())
        return refused;
    swap = movedAside ? Swap::movedAside : Swap::backedUp;
    keepOwnership (&warnings);
    auto giveBack = [&] (const juce::String& reason)
    {
        swap = Swap::none;
        return joined (reason, undoBackup (movedAside));
    };

    // The render needs a name in the folder for the exchange: a hidden one, made now from the descriptor.
    if (tempName.empty())
    {
        if (const int refused = hiddenName (".part", tempName, true); refused != 0)
            return giveBack (errnoText (refused));
        part = Part::render;
    }
    else if (const auto seen = look (tempName, why); seen != Seen::render)
        return giveBack (hiddenNameLost (seen, why));

    if (movedAside)
    {
        if (renameToNew (folder, tempName, targetName) == 0)
        {
            part = Part::none;
            return {};
        }
        return giveBack (errno == EEXIST ? juce::String ("a file was made at its name during the render; it is left as it is")
                                         : errnoText (errno));
    }

    // Exchanged, both names are seen: the old file must have gone out and the render come in. Otherwise
    // another took a name in the instant around the exchange (the target's before it, or either after it), or
    // one can't be seen: nothing another user put at a name is moved again, and the old file takes its name
    // back from its backup, over the render.
    if (renameIn (folder, tempName, targetName, RENAME_EXCHANGE) == 0)
    {
        int outWhy = 0, inWhy = 0, backupWhy = 0;
        const auto out = look (tempName, outWhy);
        const auto in = look (targetName, inWhy);
        if (out == Seen::checked && in == Seen::render)
        {
            part = Part::oldToo; // a second name of the backup, which goes first when the commit is done
            return {};
        }
        // The old file went out, so what came in stood at the hidden name: someone else's, which goes back there.
        if (out == Seen::checked && in == Seen::other && renameIn (folder, tempName, targetName, RENAME_EXCHANGE) == 0
            && look (targetName, inWhy) == Seen::checked)
        {
            part = Part::none;
            return giveBack (hiddenNameLost (look (tempName, outWhy), outWhy));
        }
        // What went out is most likely the old file, also where it can't be seen: the hidden name is kept in mind.
        part = out == Seen::checked || out == Seen::failed ? Part::oldToo : out == Seen::render ? Part::render : Part::none;
        swap = Swap::none;
        juce::StringArray where { out == Seen::failed ? errnoText (outWhy)
                                  : in == Seen::failed ? errnoText (inWhy)
                                  : out == Seen::nothing
                                      ? juce::String ("its hidden name was removed during the commit")
                                      : juce::String ("another file took its name or its hidden name during the commit; it is left as it is") };
        if (out == Seen::other)
            where.add ("what came out of its name is in " + quoted (tempName));
        if (in == Seen::render && look (backupName, backupWhy) == Seen::checked && renameIn (folder, backupName, targetName, 0) == 0)
        {
            backupName.clear();
            return where.joinIntoString ("; ");
        }
        if (look (targetName, inWhy) == Seen::render)
            where.add ("this render is at " + render::quoted (destination));
        if (const auto kept = keptAt (backupName); kept.isNotEmpty())
            where.add (kept);
        return where.joinIntoString ("; ");
    }
    if (! noSuchFlag (errno))
        return giveBack (errnoText (errno));
    // A filesystem that can't exchange: the old file is safe under the backup name as the new one takes its own.
    if (renameIn (folder, tempName, targetName, 0) == 0)
    {
        part = Part::none;
        return {};
    }
    return giveBack (errnoText (errno));
}

juce::String PendingFile::leadsHere() const
{
    // The name the user gave, followed as the kernel follows it, must reach the render: a link retargeted or
    // a folder moved during the render would make 'wrote:' name another file.
    if (const auto why = folderStillThere(); why.isNotEmpty())
        return why;
    const int reached = openPath (AT_FDCWD, named.getFullPathName().toStdString(), O_PATH);
    if (reached < 0)
        return errno == ENOENT || errno == ENOTDIR ? juce::String ("its name no longer leads to the file written (a link or a folder on "
                                                                   "the way changed during the render); nothing is written there")
                                                   : errnoText (errno);
    struct stat st {};
    const int statted = ::fstat (reached, &st);
    const int why = errno;
    ::close (reached);
    if (statted != 0)
        return errnoText (why);
    if (st.st_dev == renderDev && st.st_ino == renderIno)
        return {};
    return "its name leads to another file (a link or a folder on the way changed during the render); nothing is written there";
}

juce::String PendingFile::swapBack()
{
    const auto was = swap;
    swap = Swap::none;
    int why = 0;
    if (was == Swap::created)
    {
        // Only this render's own file goes: one that took the name since is someone else's.
        const auto now = look (targetName, why);
        if (now == Seen::nothing || now == Seen::other)
            return {};
        if (now == Seen::render)
        {
            if (::unlinkat (folder, targetName.c_str(), 0) == 0)
                return {};
            why = errno;
        }
        return render::quoted (destination) + ", which was new, holds this render, which could not be removed: " + errnoText (why);
    }
    if (was == Swap::backedUp || was == Swap::movedAside)
    {
        // The old file takes its name back over the render in one step, but never over another's file.
        int backupWhy = 0;
        const auto now = look (targetName, why);
        const auto backup = look (backupName, backupWhy);
        if (now == Seen::render && backup == Seen::checked)
        {
            if (renameIn (folder, backupName, targetName, 0) == 0)
                return {};
            why = errno;
        }
        else if (now == Seen::checked || (now == Seen::other && backup == Seen::checked))
            return undoBackup (was == Swap::movedAside);
        else if (now != Seen::failed && backup != Seen::failed && backup != Seen::checked)
            return {};
        juce::StringArray where;
        if (now == Seen::render || now == Seen::failed)
            where.add (render::quoted (destination) + " holds this render, as the old file could not take its name back ("
                       + errnoText (why) + ")");
        if (const auto kept = keptAt (backupName); kept.isNotEmpty())
            where.add (kept);
        return where.joinIntoString ("; ");
    }
    return {};
}

void PendingFile::keepOwnership (juce::StringArray* warnings)
{
    struct stat old {}, mine {};
    auto warn = [warnings] (const juce::String& line)
    {
        if (warnings != nullptr)
            warnings->add (line);
    };
    const auto what = "the new " + render::quoted (destination);
    if (::fstat (checked, &old) != 0 || ::fstat (fd, &mine) != 0)
    {
        warn (what + " may lack the old one's owner, group, permissions and attributes, which could not be read: " + errnoText (errno));
        return;
    }
    // Owner and group first: giving a file away clears set-id bits, which the mode then sets again.
    if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) && ::fchown (fd, old.st_uid, old.st_gid) != 0)
    {
        const int why = errno;
        // Without the right to give a file away, the group alone may still be one this user is in.
        if (mine.st_gid != old.st_gid)
            ::fchown (fd, (uid_t) -1, old.st_gid);
        ::fstat (fd, &mine);
        if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)
            warn (what + " is owned by " + userName (mine.st_uid) + ":" + groupName (mine.st_gid) + ", not " + userName (old.st_uid)
                  + ":" + groupName (old.st_gid) + " as the old one was: " + errnoText (why));
    }

    // Extended attributes, an access list among them: read through the held file, whatever its mode; and
    // none it lacks.
    const auto oldPath = "/proc/self/fd/" + std::to_string (checked);
    int listWhy = 0;
    const auto names = attributeNames (oldPath, listWhy);
    if (listWhy != 0)
        warn (what + " may lack the old one's extended attributes, which could not be listed: " + errnoText (listWhy));
    juce::StringArray lost;
    int lostWhy = 0;
    std::vector<char> value;
    for (const auto& name : names)
    {
        ssize_t size = ::getxattr (oldPath.c_str(), name.c_str(), nullptr, 0);
        if (size >= 0)
        {
            value.resize ((size_t) size + 1);
            size = ::getxattr (oldPath.c_str(), name.c_str(), value.data(), value.size());
        }
        if (size < 0 || ::fsetxattr (fd, name.c_str(), value.data(), (size_t) size, 0) != 0)
        {
            lostWhy = errno;
            lost.add (name);
        }
    }
    if (! lost.isEmpty())
        warn (what + " lacks the old one's extended attribute" + (lost.size() > 1 ? "s " : " ") + lost.joinIntoString (", ") + ": "
              + errnoText (lostWhy));
    int extraWhy = 0;
    if (const auto extra = dropInherited (fd, oldPath, extraWhy); ! extra.isEmpty())
        warn (what + " has " + extra.joinIntoString (", ") + ", which the old one lacks: " + errnoText (extraWhy));

    // The permissions the user gave the old file, also if they changed during the render.
    ::fchmod (fd, old.st_mode & 0777);
}

juce::String PendingFile::discard()
{
    juce::StringArray notes;
    if (! committed && ! discarded)
    {
        discarded = true;
        int why = 0;
        const auto seen = tempName.empty() || part == Part::none ? Seen::nothing : look (tempName, why);
        const auto hidden = quoted (tempName);
        if (seen == Seen::render)
        {
            if (::unlinkat (folder, tempName.c_str(), 0) != 0 && errno != ENOENT)
            {
                // A folder that no longer lets its files go (made read-only or immutable meanwhile): the render
                // at least gives back its space, and the error names it.
                why = errno;
                notes.add ("the unfinished " + hidden + " could not be removed (" + errnoText (why) + ")"
                           + (::ftruncate (fd, 0) == 0 ? " and is left empty" : ""));
            }
        }
        else if (seen == Seen::checked)
        {
            // A second name of the old file goes only while another name holds it too.
            int targetWhy = 0, backupWhy = 0;
            const bool heldElsewhere = look (targetName, targetWhy) == Seen::checked
                                       || (! backupName.empty() && look (backupName, backupWhy) == Seen::checked);
            if (! heldElsewhere)
                notes.add ("the old contents of " + render::quoted (destination) + " are in " + hidden);
            else if (::unlinkat (folder, tempName.c_str(), 0) != 0 && errno != ENOENT)
                notes.add (hidden + ", a second name of the old " + render::quoted (destination) + ", could not be removed ("
                           + errnoText (errno) + "); delete it");
        }
        else if (seen == Seen::failed)
            notes.add (hidden + " could not be looked at (" + errnoText (why) + ") and is left; it holds "
                       + (part == Part::oldToo ? "at most a second name of the old " + render::quoted (destination) + "; delete it once "
                                                     + render::quoted (destination) + " holds what it should"
                                               : juce::String ("an unfinished render; delete it")));
        releaseSlot (slot);
    }
    if (const auto left = clearProbe(); left.isNotEmpty())
        notes.add (left);
    return notes.joinIntoString ("; ");
}

void PendingFile::finish (juce::StringArray& warnings)
{
    committed = true;
    releaseSlot (slot);
    const auto target = render::quoted (destination);
    // The hidden name goes first: while it holds the old file, the backup stays too, so the old file is never
    // left under a '.part' name alone. What can't be removed is still a success, with a line that names it.
    bool backupKept = false;
    int why = 0;
    if (part != Part::none)
    {
        const auto seen = look (tempName, why);
        const bool mine = seen == (part == Part::oldToo ? Seen::checked : Seen::render);
        if (seen == Seen::failed)
        {
            backupKept = part == Part::oldToo;
            warnings.add (quoted (tempName) + " could not be looked at (" + errnoText (why) + ") and is left; it holds at most a second name of the "
                          + (part == Part::oldToo ? "old " + target + ", which " + quoted (backupName) + " holds too; delete both when they are not wanted"
                                                  : "new " + target + "; delete it"));
        }
        else if (mine && ::unlinkat (folder, tempName.c_str(), 0) != 0 && errno != ENOENT)
        {
            const auto reason = errnoText (errno);
            if (part == Part::oldToo)
            {
                backupKept = true;
                warnings.add ("the old contents of " + target + " are still in " + quoted (tempName) + ", which could not be removed ("
                              + reason + "), and in " + quoted (backupName) + "; delete both when they are not wanted");
            }
            else
                warnings.add (quoted (tempName) + ", a second name of the new " + target + ", could not be removed (" + reason
                              + "); delete it");
        }
    }
    part = Part::none;
    if (! backupKept && (swap == Swap::backedUp || swap == Swap::movedAside))
    {
        const auto seen = look (backupName, why);
        if (seen == Seen::failed)
            warnings.add ("the old contents of " + target + " are still in " + quoted (backupName) + ", which could not be looked at ("
                          + errnoText (why) + "); delete it when they are not wanted");
        else if (seen == Seen::checked && ::unlinkat (folder, backupName.c_str(), 0) != 0 && errno != ENOENT)
            warnings.add ("the old contents of " + target + " are still in " + quoted (backupName) + ", which could not be removed ("
                          + errnoText (errno) + "); delete it when they are not wanted");
    }
    if (const auto left = clearProbe(); left.isNotEmpty())
        warnings.add (left);
}

juce::String PendingFile::commitAll (std::initializer_list<PendingFile*> files, juce::StringArray& warnings)
{
    const SignalsHeld held;
    auto headline = [] (PendingFile* f) { return "cannot " + juce::String (f->checked >= 0 ? "replace " : "write ") + render::quoted (f->named) + ": "; };
    // A folder moved away from its name takes nothing: the user named a place, not whichever folder was there.
    for (auto* f : files)
        if (f != nullptr)
            if (const auto why = f->folderStillThere(); why.isNotEmpty())
                return headline (f) + why;

    std::vector<PendingFile*> inPlace;
    juce::StringArray notKept; // said only of files that are committed
    auto putBack = [&inPlace] (juce::StringArray& line)
    {
        for (auto it = inPlace.rbegin(); it != inPlace.rend(); ++it)
            if (const auto kept = (*it)->swapBack(); kept.isNotEmpty())
                line.add (kept);
    };
    for (auto* f : files)
    {
        if (f == nullptr)
            continue;
        if (const auto why = f->swapIn (notKept); why.isNotEmpty())
        {
            juce::StringArray line { headline (f) + why };
            putBack (line);
            return line.joinIntoString ("; ");
        }
        inPlace.push_back (f);
    }
    // Once every file is in place, every name the user gave must lead to its own.
    for (auto* f : inPlace)
        if (const auto why = f->leadsHere(); why.isNotEmpty())
        {
            juce::StringArray line { headline (f) + why };
            putBack (line);
            return line.joinIntoString ("; ");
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
