#include "Destinations.h"
#include "AudioOutput.h"

#include "engine/PluginProcessor.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace orvel::render
{
namespace
{
    constexpr juce::int64 kMaxStateBytes = 1 << 24;
    constexpr int kMaxLinks = 40; // as the kernel allows in one path

    std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    // The file a name leads to through its symbolic links, as an editor writes through them: its folder
    // resolved, its own name kept. Empty on success, else why not.
    juce::String followLinks (const juce::File& given, juce::File& result)
    {
        auto path = pathOf (given);
        for (int hop = 0; hop <= kMaxLinks; ++hop)
        {
            const auto slash = path.find_last_of ('/');
            const auto name = path.substr (slash + 1);
            char folder[PATH_MAX];
            if (::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), folder) == nullptr)
            {
                result = juce::File (juce::String::fromUTF8 (path.c_str()));
                return {}; // a missing folder is reported by the checks that follow
            }
            const std::string here = std::string (folder) == "/" ? "/" + name : std::string (folder) + "/" + name;
            char link[PATH_MAX];
            const auto n = ::readlink (here.c_str(), link, sizeof (link) - 1);
            if (n < 0)
            {
                result = juce::File (juce::String::fromUTF8 (here.c_str()));
                return {};
            }
            link[n] = 0;
            path = link[0] == '/' ? std::string (link) : std::string (folder) + "/" + link;
        }
        return juce::String (std::strerror (ELOOP));
    }

    // A file's place: its folder's device and inode, and its name. A folder reached through another
    // spelling, a link or a bind mount has the same place.
    struct Place
    {
        dev_t device = 0;
        ino_t inode = 0;
        juce::String name;

        bool operator== (const Place& o) const { return device == o.device && inode == o.inode && name == o.name; }
    };

    std::optional<Place> placeOf (const juce::File& f)
    {
        struct stat folder {};
        if (::stat (f.getParentDirectory().getFullPathName().toRawUTF8(), &folder) != 0)
            return {};
        return Place { folder.st_dev, folder.st_ino, f.getFileName() };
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
        if (a == juce::File() || b == juce::File())
            return false;
        if (a == b || isSameFile (a, b))
            return true;
        const auto pa = placeOf (a), pb = placeOf (b);
        return pa && pb && *pa == *pb;
    }

    bool hasCapability (int capability)
    {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (::syscall (SYS_capget, &header, data) != 0)
            return false;
        return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
    }

    // In a sticky folder (as /tmp is) only the file's owner, the folder's owner or a privileged user may
    // replace a file; anyone else would find out only at the rename, after the whole render.
    bool mayReplace (const juce::File& f)
    {
        struct stat file {}, folder {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &file) != 0
            || ::stat (f.getParentDirectory().getFullPathName().toRawUTF8(), &folder) != 0)
            return true;
        const auto me = ::geteuid();
        return (folder.st_mode & S_ISVTX) == 0 || file.st_uid == me || folder.st_uid == me || hasCapability (CAP_FOWNER);
    }

    // Whether the folder takes the name and lets this user replace what it names, before anything is made.
    juce::String checkName (const juce::File& f, const juce::String& given, const juce::String& what)
    {
        const auto bytes = (long) std::strlen (f.getFileName().toRawUTF8());
        const auto longest = ::pathconf (f.getParentDirectory().getFullPathName().toRawUTF8(), _PC_NAME_MAX);
        if (bytes > (longest > 0 ? longest : NAME_MAX))
            return what + " name '" + f.getFileName() + "' is too long: " + juce::String (bytes) + " bytes, the folder takes "
                   + juce::String (longest > 0 ? longest : NAME_MAX);
        if (f.exists() && ! mayReplace (f))
            return what + " '" + given + "' belongs to another user in a shared folder; this user may not replace it";
        return {};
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
    const auto size = file.getSize();
    if (size < 8 || size > kMaxStateBytes)
        return false;
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return false;
    return OrvelAudioProcessor::readStateXml (data.getData(), (int) data.getSize()).isValid();
}

juce::String prepareDestinations (const juce::File& input, const juce::File& givenOutput, const juce::String& outputName,
                                  const juce::File& givenState, const juce::String& stateName, Destinations& result)
{
    juce::File output, state;
    if (const auto error = followLinks (givenOutput, output); error.isNotEmpty())
        return "output '" + outputName + "': " + error;
    if (givenState != juce::File())
        if (const auto error = followLinks (givenState, state); error.isNotEmpty())
            return "state file '" + stateName + "': " + error;

    // A trailing slash asks for a folder, even one that doesn't exist yet.
    if (outputName.endsWith ("/"))
        return "output '" + outputName + "' names a folder";
    if (output.isDirectory())
        return "output '" + outputName + "' is a folder";
    if (! isOutputExtension (givenOutput))
        return "output '" + outputName + "' must end in .wav, .aif, .aiff or .flac";
    if (! output.getParentDirectory().isDirectory())
        return "output folder '" + output.getParentDirectory().getFullPathName() + "' does not exist";
    if (sameDestination (input, output))
        return "output '" + outputName + "' is the input file; choose another output";
    if (const auto error = checkName (output, outputName, "output"); error.isNotEmpty())
        return error;

    if (state != juce::File())
    {
        if (stateName.endsWith ("/"))
            return "state file '" + stateName + "' names a folder";
        if (state.isDirectory())
            return "state file '" + stateName + "' is a folder";
        if (! state.getParentDirectory().isDirectory())
            return "state folder '" + state.getParentDirectory().getFullPathName() + "' does not exist";
        if (sameDestination (state, output) || sameDestination (state, input))
            return "state file '" + stateName + "' must differ from the input and the output";
        if (const auto error = checkName (state, stateName, "state file"); error.isNotEmpty())
            return error;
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
