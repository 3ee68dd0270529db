#pragma once
#include <string>
#include <sys/stat.h>

namespace orvel::render
{
// openat(), for a path of any length: one past PATH_MAX, which the kernel refuses whole, is opened a
// part at a time, each part's folder held open for the next. Each part resolves as it would inside the
// whole path (links and '..' included), so the result is the same file. -1 with errno on failure.
int openPath (int base, const std::string& path, int flags);

// fstatat(), for a path of any length (one past PATH_MAX through openPath): follows links. -1 with errno
// on failure.
int statPath (const std::string& path, struct stat& result);
} // namespace orvel::render
