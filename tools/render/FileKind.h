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

// Text from the command line or a file's name as it can safely reach a terminal in a message: control
// characters and the backslash as \xNN (so a name can neither forge a line nor steer the terminal, and an
// escape reads as one), the rest (letters outside ASCII included) as typed.
inline juce::String escapedArgument (const juce::String& text)
{
    juce::String s;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == '\\' || (c >= 0x7f && c < 0xa0))
            s << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            s << juce::String::charToString (c);
    }
    return s;
}

// A name in a message: escaped, between single quotes.
inline juce::String quoted (const juce::String& name) { return "'" + escapedArgument (name) + "'"; }
inline juce::String quoted (const juce::File& file) { return quoted (file.getFullPathName()); }

// The system's reason for a failed call, as the one line gives it.
inline juce::String errnoText (int error)
{
    return juce::String (std::strerror (error));
}
} // namespace orvel::render
