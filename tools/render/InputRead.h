#pragma once
#include <juce_core/juce_core.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace orvel::render
{
// Every read of the input goes through these. A call a signal interrupted is made again; a call that
// fails leaves its errno in `error` (the first one, kept), so the file is refused with the system's
// reason: a short read taken for the file's end would call a good file on a failing disk cut or malformed.

// Reads `bytes` at `at`; fewer only where the file ends or a read failed.
inline juce::int64 readAt (int fd, void* into, juce::int64 bytes, juce::int64 at, int& error)
{
    juce::int64 done = 0;
    while (done < bytes)
    {
        const auto n = ::pread (fd, static_cast<char*> (into) + done, (size_t) (bytes - done), (off_t) (at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && error == 0)
            error = errno;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// The file's size now; 0 when it can't be asked.
inline juce::int64 sizeOf (int fd, int& error)
{
    struct stat st {};
    int asked = 0;
    do
        asked = ::fstat (fd, &st);
    while (asked != 0 && errno == EINTR);
    if (asked == 0)
        return (juce::int64) st.st_size;
    if (error == 0)
        error = errno;
    return 0;
}
} // namespace orvel::render
