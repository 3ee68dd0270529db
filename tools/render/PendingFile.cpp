#include "PendingFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvel::render
{
namespace
{
    // What the signal handler may touch: fixed buffers and flags, no allocation and no JUCE.
    constexpr int kSlots = 4;
    char pendingPaths[kSlots][PATH_MAX];
    volatile sig_atomic_t slotInUse[kSlots] = {};

    // Where the handler runs, so that it still runs when the fault is the stack running out.
    alignas (16) char handlerStack[1 << 16];

    // The signals whose default action ends the process, besides the real-time ones. SIGKILL and SIGSTOP
    // can't be caught; those that stop, continue or do nothing leave the files for later.
    constexpr int kEndingSignals[] = { SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                       SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU,
                                       SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS };

    extern "C" void removePendingAndDie (int sig)
    {
        const int savedErrno = errno;
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] != 0)
                ::unlink (pendingPaths[i]);
        // Back to the default, so the signal ends the process with its own status once the handler returns
        // (a fault recurs at its instruction and does the same).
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
        action.sa_flags = (int) (SA_RESETHAND | SA_ONSTACK);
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

    // Holds back every signal on this thread while the targets change, so none lands between two renames.
    class SignalsHeld
    {
    public:
        SignalsHeld()
        {
            sigset_t all;
            sigfillset (&all);
            pthread_sigmask (SIG_BLOCK, &all, &before);
        }
        ~SignalsHeld() { pthread_sigmask (SIG_SETMASK, &before, nullptr); }

    private:
        sigset_t before {};
    };

    int claimSlot (const juce::String& path)
    {
        const auto* utf8 = path.toRawUTF8();
        if (std::strlen (utf8) >= PATH_MAX)
            return -1;
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] == 0)
            {
                std::strcpy (pendingPaths[i], utf8);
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

    juce::File backupOf (const juce::File& temp) { return temp.withFileExtension (".old"); }
} // namespace

std::unique_ptr<PendingFile> PendingFile::create (const juce::File& target, juce::String& error)
{
    installHandlersOnce();
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // Short and of fixed length, so any name the folder takes leaves room for it.
        const auto name = ".orvel-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
                          + ".part";
        const auto temp = folder.getChildFile (name);
        // Claimed before the file exists, so a signal in between can't leave it behind.
        const int slot = claimSlot (temp.getFullPathName());
        const int fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            ::close (fd);
            if (slot < 0)
            {
                ::unlink (temp.getFullPathName().toRawUTF8());
                error = "too many files in progress";
                return nullptr;
            }
            return std::unique_ptr<PendingFile> (new PendingFile (target, temp, slot));
        }
        const int why = errno;
        releaseSlot (slot);
        if (why != EEXIST)
        {
            error = errnoText (why);
            return nullptr;
        }
    }
    error = "no free temporary name";
    return nullptr;
}

PendingFile::PendingFile (const juce::File& d, const juce::File& t, int s) : destination (d), temp (t), slot (s) {}

PendingFile::~PendingFile()
{
    if (! committed)
        ::unlink (temp.getFullPathName().toRawUTF8());
    releaseSlot (slot);
}

juce::String PendingFile::swapIn()
{
    const auto* from = temp.getFullPathName().toRawUTF8();
    const auto* to = destination.getFullPathName().toRawUTF8();
    struct stat old {};
    if (::lstat (to, &old) == 0)
    {
        if (S_ISDIR (old.st_mode))
            return errnoText (EISDIR);
        // The new file keeps the permissions the user gave the old one, not the umask's.
        if (S_ISREG (old.st_mode))
            ::chmod (from, old.st_mode & 0777);
        // Swapped, the old file waits under the hidden name until every target has its new file.
        if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0)
        {
            swap = Swap::exchanged;
            return {};
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != ENOENT)
            return errnoText (errno);
        // A filesystem that can't swap: a second link keeps the old file while the new one takes the name.
        if (errno != ENOENT)
        {
            const auto backup = backupOf (temp).getFullPathName();
            const bool linked = ::link (to, backup.toRawUTF8()) == 0;
            if (::rename (from, to) != 0)
            {
                const int why = errno;
                if (linked)
                    ::unlink (backup.toRawUTF8());
                return errnoText (why);
            }
            swap = linked ? Swap::backedUp : Swap::replaced;
            return {};
        }
    }
    if (::rename (from, to) != 0)
        return errnoText (errno);
    swap = Swap::created;
    return {};
}

void PendingFile::swapBack()
{
    const auto* from = temp.getFullPathName().toRawUTF8();
    const auto* to = destination.getFullPathName().toRawUTF8();
    if (swap == Swap::created)
        ::rename (to, from);
    else if (swap == Swap::exchanged)
        ::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
    else if (swap == Swap::backedUp)
        ::rename (backupOf (temp).getFullPathName().toRawUTF8(), to);
    swap = Swap::none;
}

void PendingFile::finish()
{
    if (swap == Swap::exchanged)
        ::unlink (temp.getFullPathName().toRawUTF8()); // the old file
    else if (swap == Swap::backedUp)
        ::unlink (backupOf (temp).getFullPathName().toRawUTF8());
    committed = true;
    releaseSlot (slot);
    slot = -1;
}

juce::String PendingFile::commitAll (std::initializer_list<PendingFile*> files)
{
    const SignalsHeld held;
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
