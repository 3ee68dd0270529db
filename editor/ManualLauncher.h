#pragma once
// Opens the user manual: the local PDF when it is installed, else the manuals web address.
#include <juce_core/juce_core.h>

namespace orvel
{
// Folders searched for the manual. On Linux: "Norvask DSP/Manuals" under each of $XDG_DATA_DIRS
// (default /usr/local/share:/usr/share), in that order.
juce::Array<juce::File> manualFolders();

// The first installed manual that is a regular file and, on Linux, not executable: the desktop's
// opener would run an executable file instead of showing it.
juce::File findManual (const juce::String& fileName);

// Runs program with one argument, fully detached: nothing is left for the host to reap.
// True when the program was started.
bool launchDetached (const juce::String& program, const juce::String& argument);

// "<word without blanks>-Manual.pdf", opened locally when found and accepted, else under the web address.
void openManual (const juce::String& productWord);
} // namespace orvel
