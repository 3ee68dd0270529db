#pragma once
#include <juce_core/juce_core.h>
#include <sys/stat.h>

namespace orvel::render
{
// What a name leads to when it is not a regular file, for the one line that refuses it.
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
} // namespace orvel::render
