#pragma once
// Which X display a widget test program may use: the one it is given, or none.
#include <cstdlib>

namespace norvask::test
{
// Whether the run was given a display; set by useOnlyTheGivenDisplay.
inline bool& displayGiven()
{
    static bool given = true;
    return given;
}

// Given no display (DISPLAY unset or empty), JUCE opens ":0", whichever server holds that number at the
// moment: in a parallel run, one that another test starts and ends a moment later, and a program whose
// server goes away dies with an X I/O error at exit, after its checks have passed. A name that no display
// matches keeps such a run headless. Call before JUCE starts.
inline void useOnlyTheGivenDisplay()
{
    const auto* given = std::getenv ("DISPLAY");
    displayGiven() = given != nullptr && *given != '\0';
    if (! displayGiven())
        ::setenv ("DISPLAY", ":none", 1);
}
} // namespace norvask::test
