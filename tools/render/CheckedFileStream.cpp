/*
 * Writes straight to a file descriptor and keeps the first errno in the caller's `failure`. Once
 * that is set, writes and seeks are refused. The destructor still syncs and closes, so read
 * `failure` after it.
 */
#include "CheckedFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::render
{
CheckedFileStream::CheckedFileStream (int file, int& failureOut) : failure (failureOut)
{
    // The duplicate shares its file offset with the caller's descriptor.
    fd = ::fcntl (file, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        record (errno);
}

CheckedFileStream::~CheckedFileStream()
{
    if (fd < 0)
        return;
    if (::fsync (fd) != 0)
        record (errno);
    if (::close (fd) != 0)
        record (errno);
}

bool CheckedFileStream::record (int error)
{
    // Later errors don't replace the first.
    if (failure == 0)
        failure = error != 0 ? error : EIO;
    return false;
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    if (failure != 0)
        return false;
    if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        return record (errno);
    position = newPosition;
    return true;
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    if (failure != 0)
        return false;
    auto* p = static_cast<const char*> (data);
    while (numBytes > 0)
    {
        const auto n = ::write (fd, p, numBytes);
        // A signal interrupted the call before anything was written, so it is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return record (n < 0 ? errno : EIO);
        p += n;
        numBytes -= (size_t) n;
        position += n;
    }
    return true;
}
} // namespace orvel::render
