#include "Prefs.h"

namespace norvask::surface
{
namespace
{
constexpr const char* folder = "Norvask DSP";

#if JUCE_LINUX || JUCE_BSD
// JUCE's own Linux default is ~/<folder>; the XDG config folder is where such files belong.
// XDG says a relative XDG_CONFIG_HOME is invalid and must be ignored.
juce::File configFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto root = juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
    return root.getChildFile (folder);
}
#endif
} // namespace

juce::PropertiesFile::Options Prefs::options (const juce::String& app)
{
    juce::PropertiesFile::Options o;
    o.applicationName = app;
    o.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    // An absolute folder name replaces JUCE's home-folder root, so anything that opens a file from
    // these options (getDefaultFile) lands on the same file as `file`.
    o.folderName = configFolder().getFullPathName();
   #else
    o.folderName = folder;
   #endif
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File Prefs::file (const juce::String& app)
{
    return options (app).getDefaultFile();
}

std::unique_ptr<juce::PropertiesFile> Prefs::open (const juce::String& app)
{
    return std::make_unique<juce::PropertiesFile> (options (app));
}

void Prefs::set (const juce::String& app, const juce::String& key, const juce::var& value)
{
    auto props = open (app);
    props->setValue (key, value);
    // A failed save leaves the previous file in place (JUCE writes a temporary file and renames it).
    props->saveIfNeeded();
    // Nothing is retried when the file is closed.
    props->setNeedsToBeSaved (false);
}

bool Prefs::getBool (const juce::String& app, const juce::String& key, bool defaultValue)
{
    return open (app)->getBoolValue (key, defaultValue);
}

int Prefs::getInt (const juce::String& app, const juce::String& key, int defaultValue)
{
    return open (app)->getIntValue (key, defaultValue);
}
} // namespace norvask::surface
