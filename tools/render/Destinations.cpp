#include "Destinations.h"
#include "AudioOutput.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>

namespace orvel::render
{
namespace
{
    constexpr juce::int64 kMaxStateBytes = 1 << 24;

    // The folder resolved through its links, plus the name: two spellings of a file that doesn't exist
    // yet compare equal only this way.
    juce::String resolved (const juce::File& f)
    {
        char buffer[PATH_MAX];
        if (::realpath (f.getParentDirectory().getFullPathName().toRawUTF8(), buffer) == nullptr)
            return f.getFullPathName();
        return juce::String::fromUTF8 (buffer) + "/" + f.getFileName();
    }

    // True when both names lead to one file on disk (another spelling, a symbolic or a hard link).
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        struct stat sa {}, sb {};
        if (stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
            return false;
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    bool sameDestination (const juce::File& a, const juce::File& b)
    {
        return a != juce::File() && b != juce::File() && (resolved (a) == resolved (b) || isSameFile (a, b));
    }

    juce::String reserve (const juce::File& target, std::unique_ptr<PendingFile>& into)
    {
        juce::String why;
        into = PendingFile::create (target, why);
        if (into == nullptr)
            return "cannot write in folder '" + target.getParentDirectory().getFullPathName() + "': " + why;
        return {};
    }
} // namespace

bool isSavedState (const juce::File& file)
{
    // JUCE's reader checks the envelope's magic and length before it parses.
    const auto size = file.getSize();
    if (size < 8 || size > kMaxStateBytes)
        return false;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return false;
    return juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()) != nullptr;
}

juce::String prepareDestinations (const juce::File& input, const juce::File& output, const juce::String& outputName,
                                  const juce::File& state, const juce::String& stateName, Destinations& result)
{
    if (output.isDirectory())
        return "output '" + outputName + "' is a folder";
    if (! isOutputExtension (output))
        return "output '" + outputName + "' must end in .wav, .aif, .aiff or .flac";
    if (! output.getParentDirectory().isDirectory())
        return "output folder '" + output.getParentDirectory().getFullPathName() + "' does not exist";
    if (sameDestination (input, output))
        return "output '" + outputName + "' is the input file; choose another output";

    if (state != juce::File())
    {
        if (state.isDirectory())
            return "state file '" + stateName + "' is a folder";
        if (! state.getParentDirectory().isDirectory())
            return "state folder '" + state.getParentDirectory().getFullPathName() + "' does not exist";
        if (sameDestination (state, output) || sameDestination (state, input))
            return "state file '" + stateName + "' must differ from the input and the output";
        if (state.exists() && ! isSavedState (state))
            return "state file '" + stateName + "' exists and is not a saved state; it is left as it is";
    }

    if (const auto error = reserve (output, result.output); error.isNotEmpty())
        return error;
    if (state != juce::File())
        return reserve (state, result.state);
    return {};
}
} // namespace orvel::render
