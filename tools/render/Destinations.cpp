#include "Destinations.h"
#include "FileKind.h"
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
    constexpr juce::int64 kMaxStateBytes = (juce::int64) OrvelAudioProcessor::maxStateBytes;
    constexpr int kMaxLinks = 40; // as the kernel allows in one path

    std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

    bool hasParentStep (const std::string& path) { return ("/" + path + "/").find ("/../") != std::string::npos; }


    // Only a regular file is replaced: renaming over a device or a FIFO would turn it into a file.
    juce::String checkKind (const juce::File& f, const juce::String& given, const juce::String& what)
    {
        struct stat st {};
        if (::lstat (f.getFullPathName().toRawUTF8(), &st) != 0 || S_ISREG (st.st_mode) || S_ISDIR (st.st_mode))
            return {};
        return what + " '" + given + "' is " + fileKind (st.st_mode) + "; only a regular file is replaced";
    }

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
            const auto folderPart = slash == 0 ? std::string ("/") : path.substr (0, slash);
            if (::realpath (folderPart.c_str(), folder) == nullptr)
            {
                // '..' after a missing folder means nothing to the kernel; JUCE would trim it as text.
                if (hasParentStep (folderPart))
                    return juce::String (std::strerror (errno));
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
    if (const auto error = checkKind (output, outputName, "output"); error.isNotEmpty())
        return error;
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
        if (const auto error = checkKind (state, stateName, "state file"); error.isNotEmpty())
            return error;
        if (! state.getParentDirectory().isDirectory())
            return "state folder '" + state.getParentDirectory().getFullPathName() + "' does not exist";
        if (sameDestination (state, output) || sameDestination (state, input))
            return "state file '" + stateName + "' must differ from the input and the output";
        if (const auto error = checkName (state, stateName, "state file"); error.isNotEmpty())
            return error;
        if (state.exists() && ! isSavedState (state))
            return "state file '" + stateName + "' exists and is not a saved state; it is left as it is";
    }

    // The input is read through its links: the file they lead to is the one that must not be replaced.
    juce::File inputFile;
    if (input != juce::File() && followLinks (input, inputFile).isNotEmpty())
        inputFile = input;

    // The names compared as each folder compares them, which only its hidden files can show: a folder that
    // ignores letter case (exFAT, FAT, case-folded ext4) takes 'Take.wav' and 'take.WAV' as one file.
    auto refuse = [&result] (const juce::String& error)
    {
        result = {};
        return error;
    };
    if (const auto error = reserve (output, result.output); error.isNotEmpty())
        return refuse (error);
    if (result.output->isNamedBy (inputFile))
        return refuse ("output '" + outputName + "' is the input file; choose another output");
    if (state == juce::File())
        return {};
    if (result.output->isNamedBy (state))
        return refuse ("state file '" + stateName + "' must differ from the input and the output");
    if (const auto error = reserve (state, result.state); error.isNotEmpty())
        return refuse (error);
    if (result.state->isNamedBy (inputFile))
        return refuse ("state file '" + stateName + "' must differ from the input and the output");
    return {};
}

juce::String resolveName (const juce::File& cwd, const juce::String& name, juce::File& result)
{
    // Up to its last '..', the name goes through the kernel, which takes '..' after a symbolic link to
    // the link's target's parent; the rest has no '..' and may be joined as text.
    const auto text = name.toStdString();
    const auto steps = ("/" + text + "/").rfind ("/../");
    if (steps == std::string::npos)
    {
        result = cwd.getChildFile (name);
        return {};
    }
    const auto upTo = std::min (text.size(), steps + 2);
    const auto head = text.substr (0, upTo);
    auto rest = upTo < text.size() ? text.substr (upTo + 1) : std::string();
    rest.erase (0, rest.find_first_not_of ('/')); // JUCE reads a child name with a leading '/' as absolute
    const auto full = head.front() == '/' ? head : pathOf (cwd) + "/" + head;
    char resolved[PATH_MAX];
    if (::realpath (full.c_str(), resolved) == nullptr)
        return "folder '" + juce::String::fromUTF8 (head.c_str()) + "': " + juce::String (std::strerror (errno));
    result = juce::File (juce::String::fromUTF8 (resolved));
    if (! rest.empty())
        result = result.getChildFile (juce::String::fromUTF8 (rest.c_str()));
    return {};
}
} // namespace orvel::render
