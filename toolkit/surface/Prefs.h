#pragma once
// Per-user preferences shared by every instance: each access opens, reads or writes one value, and closes.
#include <juce_data_structures/juce_data_structures.h>
#include <memory>

namespace norvask::surface
{
struct Prefs
{
    // Options of the preferences file of application `app` (XML, ".settings", folder "Norvask DSP").
    // Their default file is `file`: on Linux the folder name is the full path of the folder.
    static juce::PropertiesFile::Options options (const juce::String& app);

    // Where the file lives: JUCE's default on macOS; on Linux the XDG config folder
    // ($XDG_CONFIG_HOME, else ~/.config) stands in for Application Support.
    static juce::File file (const juce::String& app);

    // Opens (and reads, when it exists) the file; it is saved if needed and closed when released.
    static std::unique_ptr<juce::PropertiesFile> open (const juce::String& app);

    static void set (const juce::String& app, const juce::String& key, const juce::var& value);
    static bool getBool (const juce::String& app, const juce::String& key, bool defaultValue);
    static int getInt (const juce::String& app, const juce::String& key, int defaultValue);
};
} // namespace norvask::surface
