/*
 * Writes rendered images as PNG files into one folder, named by ORVEL_TEST_ARTEFACTS or else
 * toolkit-artefacts under the temp directory.
 */
#pragma once
// Where rendering tests keep their PNGs for a person to look at.
#include <juce_gui_basics/juce_gui_basics.h>

namespace norvask::test
{
inline juce::File artefactFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("ORVEL_TEST_ARTEFACTS", {});
    auto folder = env.isNotEmpty() ? juce::File (env)
                                   : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("toolkit-artefacts");
    folder.createDirectory();
    return folder;
}

inline void keepPng (const juce::Image& image, const juce::String& name)
{
    auto file = artefactFolder().getChildFile (name + ".png");
    // JUCE's file output stream appends to an existing file, so the old image has to go first.
    file.deleteFile();
    if (auto stream = file.createOutputStream())
    {
        juce::PNGImageFormat png;
        png.writeImageToStream (image, *stream);
    }
}
} // namespace norvask::test
