/*
 * Opens and stats paths too long for one system call by recursing: each step opens a head that
 * fits as a folder, then resolves the rest relative to it.
 */
#include "OpenPath.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::render
{
int openPath (int base, const std::string& path, int flags)
{
    if (path.size() < PATH_MAX)
        return ::openat (base, path.c_str(), flags | O_CLOEXEC);

    // The longest head that ends at a slash and fits; a single name longer than that fits no folder.
    const auto cut = path.rfind ('/', PATH_MAX - 2);
    // A cut at 0 leaves an empty head, which can't be opened.
    if (cut == std::string::npos || cut == 0)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int folder = ::openat (base, path.substr (0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const auto rest = path.substr (cut + 1);
    // When the path ends at the cut's slash, "." opens the folder itself.
    const int fd = openPath (folder, rest.empty() ? std::string (".") : rest, flags);
    // close() may overwrite errno, and callers need the open's reason.
    const int why = errno;
    ::close (folder);
    errno = why;
    return fd;
}

int statPath (const std::string& path, struct stat& result)
{
    if (path.size() < PATH_MAX)
        return ::fstatat (AT_FDCWD, path.c_str(), &result, 0);
    // O_PATH needs no read permission on the file itself, as with fstatat().
    const int fd = openPath (AT_FDCWD, path, O_PATH);
    if (fd < 0)
        return -1;
    const int done = ::fstat (fd, &result);
    const int why = errno;
    ::close (fd);
    errno = why;
    return done;
}
} // namespace orvel::render
