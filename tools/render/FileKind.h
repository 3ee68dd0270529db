#pragma once
#include <juce_core/juce_core.h>
#include <cstring>
#include <sys/stat.h>

namespace orvel::render
{
// Words for the one line that refuses a name: what it leads to when it is not a regular file, and the
// system's reason for a failed call.

// What a name leads to when it is not a regular file.
inline juce::String fileKind (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a pipe or FIFO";
    if (S_ISCHR (mode))
        return "a character device";
    if (S_ISBLK (mode))
        return "a block device";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISDIR (mode))
        return "a folder";
    return "not a regular file";
}

// The system's reason for a failed call, as the one line gives it.
inline juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace orvel::render
