#include "PendingFile.h"
#include "OpenPath.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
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

    // Holds back every signal on this thread while files are made or change names, so none lands between
    // two steps; a signal another thread takes meanwhile waits in the handler.
    class SignalsHeld
    {
    public:
        SignalsHeld()
        {
            sigset_t all;
            sigfillset (&all);
            pthread_sigmask (SIG_BLOCK, &all, &before);
            changingThread = currentThread();
        }
        ~SignalsHeld()
        {
            changingThread = 0;
            pthread_sigmask (SIG_SETMASK, &before, nullptr);
        }

    private:
        sigset_t before {};
    };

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

    juce::String errnoText (int error) { return juce::String (std::strerror (error)); }

    bool exists (int folder, const std::string& name)
    {
        struct stat st {};
        return ::fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    std::string swapCase (std::string s)
    {
        for (auto& c : s)
            c = (char) (std::islower ((unsigned char) c) ? std::toupper ((unsigned char) c) : std::tolower ((unsigned char) c));
        return s;
    }
} // namespace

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
    // The file it replaces keeps its mode, and the new one has it from the start: a private file is never
    // readable by others, not even under its hidden name.
    struct stat old {};
    const std::string targetName = target.getFileName().toStdString();
    const bool replacing = ::fstatat (folder, targetName.c_str(), &old, 0) == 0 && S_ISREG (old.st_mode);
    // Writable by its owner all the same: the writers open it again by name (the commit sets the exact mode).
    const mode_t mode = replacing ? ((old.st_mode & 0777) | S_IWUSR) : 0666;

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
                ::close (folder);
                error = "too many files in progress";
                return nullptr;
            }
            if (fd < 0)
                releaseSlot (slot);
        }
        if (fd >= 0)
        {
            if (replacing)
                ::fchmod (fd, mode); // the umask may have taken bits the old file has
            ::close (fd);
            return std::unique_ptr<PendingFile> (new PendingFile (target, folder, name, slot));
        }
        if (why != EEXIST)
        {
            ::close (folder);
            error = errnoText (why);
            return nullptr;
        }
    }
    ::close (folder);
    error = "no free temporary name";
    return nullptr;
}

PendingFile::PendingFile (const juce::File& d, int f, const std::string& t, int s)
    : destination (d), folder (f), tempName (t), targetName (d.getFileName().toStdString()),
      backupName (t.substr (0, t.size() - 5) + ".old"), slot (s)
{
    // Through the held folder, so the writers reach the file even after the folder has moved.
    const auto viaFolder = "/proc/self/fd/" + std::to_string (folder);
    reachable = ::access (viaFolder.c_str(), F_OK) == 0 ? juce::File (viaFolder + "/" + tempName)
                                                         : d.getSiblingFile (juce::String (tempName));
}

PendingFile::~PendingFile()
{
    if (! committed)
        ::unlinkat (folder, tempName.c_str(), 0);
    releaseSlot (slot);
    ::close (folder);
}

bool PendingFile::isNamedBy (const juce::File& other) const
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
    const auto otherName = other.getFileName();
    if (otherName == juce::String (targetName))
        return true;
    // The hidden name has letters: seen under their other case, the folder ignores case.
    return exists (folder, swapCase (tempName)) && otherName.equalsIgnoreCase (juce::String (targetName));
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

juce::String PendingFile::swapIn()
{
    const auto* from = tempName.c_str();
    const auto* to = targetName.c_str();
    struct stat old {};
    if (::fstatat (folder, to, &old, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISDIR (old.st_mode))
            return errnoText (EISDIR);
        // The new file keeps the permissions the user gave the old one, also if they changed meanwhile.
        if (S_ISREG (old.st_mode))
            ::fchmodat (folder, from, old.st_mode & 0777, 0);
        // Swapped, the old file waits under the hidden name until every target has its new file.
        if (::renameat2 (folder, from, folder, to, RENAME_EXCHANGE) == 0)
        {
            swap = Swap::exchanged;
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != ENOENT)
            return errnoText (errno);
        if (errno != ENOENT)
        {
            if (exists (folder, backupName))
                return errnoText (EEXIST);
            // A filesystem that can't swap: a second link keeps the old file while the new one takes the name.
            if (::linkat (folder, to, folder, backupName.c_str(), 0) == 0)
            {
                if (::renameat (folder, from, folder, to) != 0)
                {
                    const int why = errno;
                    ::unlinkat (folder, backupName.c_str(), 0);
                    return errnoText (why);
                }
                swap = Swap::backedUp;
                return {};
            }
            // Nor link (exFAT, FAT): the old file steps aside to the backup name, to come back on a failure.
            if (::renameat (folder, to, folder, backupName.c_str()) != 0)
                return errnoText (errno);
            if (::renameat (folder, from, folder, to) != 0)
            {
                const int why = errno;
                ::renameat (folder, backupName.c_str(), folder, to);
                return errnoText (why);
            }
            swap = Swap::movedAside;
            return {};
        }
    }
    if (::renameat (folder, from, folder, to) != 0)
        return errnoText (errno);
    swap = Swap::created;
    return {};
}

void PendingFile::swapBack()
{
    const auto* from = tempName.c_str();
    const auto* to = targetName.c_str();
    if (swap == Swap::created)
        ::renameat (folder, to, folder, from);
    else if (swap == Swap::exchanged)
        ::renameat2 (folder, from, folder, to, RENAME_EXCHANGE);
    else if (swap == Swap::backedUp || swap == Swap::movedAside)
        ::renameat (folder, backupName.c_str(), folder, to);
    swap = Swap::none;
}

void PendingFile::finish()
{
    if (swap == Swap::exchanged)
        ::unlinkat (folder, tempName.c_str(), 0); // the old file
    else if (swap == Swap::backedUp || swap == Swap::movedAside)
        ::unlinkat (folder, backupName.c_str(), 0);
    committed = true;
    releaseSlot (slot);
    slot = -1;
}

juce::String PendingFile::commitAll (std::initializer_list<PendingFile*> files)
{
    const SignalsHeld held;
    // A folder moved away from its name takes nothing: the user named a place, not whichever folder was there.
    for (auto* f : files)
        if (f != nullptr)
            if (const auto why = f->folderStillThere(); why.isNotEmpty())
                return "cannot replace '" + f->destination.getFullPathName() + "': " + why;

    std::vector<PendingFile*> inPlace;
    for (auto* f : files)
    {
        if (f == nullptr)
            continue;
        if (const auto why = f->swapIn(); why.isNotEmpty())
        {
            for (auto it = inPlace.rbegin(); it != inPlace.rend(); ++it)
                (*it)->swapBack();
            return "cannot replace '" + f->destination.getFullPathName() + "': " + why;
        }
        inPlace.push_back (f);
    }
    for (auto* f : inPlace)
        f->finish();
    return {};
}
} // namespace orvel::render
