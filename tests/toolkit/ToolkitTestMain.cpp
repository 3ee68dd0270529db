// The widgets need JUCE's message manager and an X display (Xvfb in the test script).
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestDisplay.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    norvask::test::useOnlyTheGivenDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    return RUN_ALL_TESTS();
}
