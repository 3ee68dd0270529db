#include "PendingFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::render
{
namespace
{
    // What the signal handler may touch: fixed buffers and flags, no allocation and no JUCE.
    constexpr int kSlots = 4;
    char pendingPaths[kSlots][PATH_MAX];
    volatile sig_atomic_t slotInUse[kSlots] = {};

    constexpr int kCleanupSignals[] = { SIGINT, SIGTERM, SIGHUP };

    extern "C" void removePendingAndDie (int sig)
    {
        const int savedErrno = errno;
        for (int i = 0; i < kSlots; ++i)
            if (slotInUse[i] != 0)
                ::unlink (pendingPaths[i]);
        errno = savedErrno;
        // The handler was reset to the default on entry, so this ends the process with the signal's own status.
        ::raise (sig);
    }

    void installHandlersOnce()
    {
        static bool installed = false;
        if (installed)
            return;
        installed = true;
        for (const int sig : kCleanupSignals)
        {
            struct sigaction previous {};
            if (::sigaction (sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
                continue; // nohup and friends asked for this signal to be ignored: keep it so
            struct sigaction action {};
            action.sa_handler = removePendingAndDie;
            sigemptyset (&action.sa_mask);
            for (const int other : kCleanupSignals)
                sigaddset (&action.sa_mask, other);
            action.sa_flags = (int) SA_RESETHAND;
            ::sigaction (sig, &action, nullptr);
        }
    }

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
} // namespace

std::unique_ptr<PendingFile> PendingFile::create (const juce::File& target, juce::String& error)
{
    installHandlersOnce();
    const auto folder = target.getParentDirectory();
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto name = "." + target.getFileName() + ".orvel-"
                          + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".part";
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

juce::String PendingFile::commit()
{
    if (::rename (temp.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return errnoText (errno);
    committed = true;
    releaseSlot (slot);
    slot = -1;
    return {};
}
} // namespace orvel::render
