#include "Destinations.h"
#include "FileKind.h"
#include "AudioOutput.h"
#include "OpenPath.h"

#include "engine/ParameterIds.h"
#include "engine/PluginProcessor.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace orvel::render
{
namespace
{
    constexpr juce::int64 kMaxStateBytes = (juce::int64) OrvelAudioProcessor::maxStateBytes;
    constexpr int kMaxLinks = 40; // as the kernel allows in one path

    class Descriptor
    {
    public:
        Descriptor() = default;
        explicit Descriptor (int f) : fd (f) {}
        Descriptor (Descriptor&& o) noexcept : fd (std::exchange (o.fd, -1)) {}
        Descriptor& operator= (Descriptor&& o) noexcept
        {
            std::swap (fd, o.fd);
            return *this;
        }
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
        int get() const { return fd; }
        explicit operator bool() const { return fd >= 0; }

    private:
        int fd = -1;
    };

    // Where a name leads, as the kernel finds it: the folder that holds the file past every link (held
    // open, so every later step works from it whatever its path's length), the file's name there, and
    // the file when there is one.
    struct Found
    {
        Descriptor folder;
        std::string name;
        bool exists = false;
        struct stat file {};
        Descriptor held; // the file itself (O_PATH), as the kernel opened it
        juce::File shown; // the file's path, for messages and the commit's check of its folder
    };

    // "a/b" is "b" in "a"; "b" is "b" in "."; a name that ends in a slash is the folder itself.
    std::pair<std::string, std::string> splitName (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return { ".", path };
        const auto leaf = path.substr (slash + 1);
        return { slash == 0 ? std::string ("/") : path.substr (0, slash), leaf.empty() ? std::string (".") : leaf };
    }

    // The kernel's rule for links in shared folders (fs.protected_symlinks), applied whatever the machine
    // says: in a sticky folder anyone may write in, such as /tmp, a link is followed only by its owner or
    // when the folder's owner made it. Root is no exception: a link planted there must not aim its writes.
    // '.orvel-' and eight hex digits, then '.part', '.old' or '.probe'.
    bool isHiddenName (const std::string& name)
    {
        const std::string head = ".orvel-";
        if (name.compare (0, head.size(), head) != 0 || name.size() < head.size() + 8)
            return false;
        for (size_t i = head.size(); i < head.size() + 8; ++i)
            if (std::isxdigit ((unsigned char) name[i]) == 0)
                return false;
        const auto tail = name.substr (head.size() + 8);
        return tail == ".part" || tail == ".old" || tail == ".probe";
    }

    bool isPlanted (const struct stat& folder, const struct stat& link)
    {
        const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
        return shared && link.st_uid != folder.st_uid && link.st_uid != ::geteuid();
    }

    // Opens the folder `path` names (relative to `base`) a part at a time, as the kernel walks it, but
    // refusing every link on the way that another user planted in a shared folder (the kernel does so only
    // when fs.protected_symlinks is on, and then also for root). `planted` says when that was the refusal.
    Descriptor walkFolder (int base, const std::string& path, int& links, bool& planted)
    {
        planted = false;
        std::vector<std::string> parts; // in reverse, so the next part is at the back
        auto push = [&parts] (const std::string& text)
        {
            std::vector<std::string> ahead;
            for (size_t at = 0; at <= text.size();)
            {
                const auto slash = std::min (text.find ('/', at), text.size());
                if (slash > at)
                    ahead.push_back (text.substr (at, slash - at));
                at = slash + 1;
            }
            parts.insert (parts.end(), ahead.rbegin(), ahead.rend());
        };
        Descriptor here (::openat (! path.empty() && path.front() == '/' ? AT_FDCWD : base,
                                   ! path.empty() && path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        push (path);
        while (here && ! parts.empty())
        {
            const auto name = parts.back();
            parts.pop_back();
            if (name == ".")
                continue;
            struct stat st {};
            Descriptor step;
            if (name != "..")
            {
                step = Descriptor (::openat (here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                if (! step || ::fstat (step.get(), &st) != 0)
                    return {};
            }
            if (name != ".." && S_ISLNK (st.st_mode))
            {
                struct stat folder {};
                if (++links > kMaxLinks)
                {
                    errno = ELOOP;
                    return {};
                }
                if (::fstat (here.get(), &folder) != 0)
                    return {};
                if (isPlanted (folder, st))
                {
                    planted = true;
                    errno = EACCES;
                    return {};
                }
                std::string text (PATH_MAX, '\0');
                const auto n = ::readlinkat (step.get(), "", text.data(), text.size());
                if (n < 0 || n >= (ssize_t) text.size())
                {
                    errno = n < 0 ? errno : ENAMETOOLONG;
                    return {};
                }
                text.resize ((size_t) n);
                if (! text.empty() && text.front() == '/')
                    here = Descriptor (::open ("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                push (text);
                continue;
            }
            if (name != ".." && ! S_ISDIR (st.st_mode))
            {
                errno = ENOTDIR;
                return {};
            }
            here = name == ".." ? Descriptor (::openat (here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)) : std::move (step);
        }
        return here;
    }

    const char* const plantedLink = "passes through a symbolic link another user made in a shared folder; it is not followed";

    // A folder opened both ways: by the walk that guards every link, and by the kernel, which must agree.
    Descriptor openFolder (int base, const std::string& path, bool guarded, int& links, juce::String& error, int& why)
    {
        bool planted = false;
        Descriptor walked;
        if (guarded)
        {
            walked = walkFolder (base, path, links, planted);
            if (! walked)
            {
                why = errno;
                error = planted ? juce::String (plantedLink) : errnoText (why);
                return {};
            }
        }
        Descriptor opened (openPath (base, path, O_PATH | O_DIRECTORY));
        if (! opened)
        {
            why = errno;
            error = errnoText (why);
            return {};
        }
        struct stat a {}, b {};
        if (walked && (::fstat (walked.get(), &a) != 0 || ::fstat (opened.get(), &b) != 0))
        {
            why = errno;
            error = errnoText (why);
            return {};
        }
        if (walked && (a.st_dev != b.st_dev || a.st_ino != b.st_ino))
        {
            why = 0;
            error = "changed while it was being checked";
            return {};
        }
        return opened;
    }

    // The folder's path as the kernel tells it, else the one given (a path past what the kernel returns).
    juce::File pathOf (int folder, const std::string& name, const juce::File& given)
    {
        char path[PATH_MAX];
        const auto link = "/proc/self/fd/" + std::to_string (folder);
        const auto n = ::readlink (link.c_str(), path, sizeof (path));
        if (n <= 0 || n >= (ssize_t) sizeof (path) || path[0] != '/')
            return given;
        const std::string folderPath (path, (size_t) n);
        return juce::File (juce::String::fromUTF8 (((folderPath == "/" ? "" : folderPath) + "/" + name).c_str()));
    }

    enum class Outcome
    {
        found,
        folderMissing, // the folder the name is in: reported with the folder's name
        failed
    };

    // Finds what `path` (relative to the working folder) leads to, the way the kernel opens it: the kernel
    // resolves every folder on the way ('..' after a linked folder included) and opens the name itself;
    // a link at the end is followed a step at a time, each step from the folder it is in, only to find
    // the folder and the name of what the kernel opened. With `guarded`, a link another user planted in a
    // shared folder is refused.
    Outcome locate (const std::string& path, const juce::File& shown, bool guarded, Found& found, juce::String& error)
    {
        const auto [folderPart, leaf] = splitName (path);
        int links = 0, why = 0;
        Descriptor origin (openFolder (AT_FDCWD, folderPart, guarded, links, error, why));
        if (! origin)
            return why == ENOENT || why == ENOTDIR ? Outcome::folderMissing : Outcome::failed;

        Descriptor hop; // the folder a followed link leads into
        auto here = [&] { return hop ? hop.get() : origin.get(); };
        std::string name = leaf;
        bool followed = false;
        // Each step is held open as it is looked at: a file removed meanwhile can't hand its inode number to
        // another that the kernel's open below would then take for it.
        Descriptor seen;
        for (;; ++links)
        {
            struct stat st {};
            seen = Descriptor (::openat (here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (! seen || ::fstat (seen.get(), &st) != 0)
            {
                if (seen || errno != ENOENT)
                {
                    error = errnoText (errno);
                    return Outcome::failed;
                }
                found.exists = false;
                break;
            }
            if (! S_ISLNK (st.st_mode))
            {
                found.exists = true;
                found.file = st;
                break;
            }
            if (links >= kMaxLinks)
            {
                error = errnoText (ELOOP);
                return Outcome::failed;
            }
            struct stat folder {};
            if (::fstat (here(), &folder) != 0)
            {
                error = errnoText (errno);
                return Outcome::failed;
            }
            if (guarded && isPlanted (folder, st))
            {
                error = "is a symbolic link another user made in a shared folder; it is not followed";
                return Outcome::failed;
            }
            std::string text (PATH_MAX, '\0');
            const auto n = ::readlinkat (seen.get(), "", text.data(), text.size()); // the very link judged above
            if (n < 0 || n >= (ssize_t) text.size())
            {
                error = errnoText (n < 0 ? errno : ENAMETOOLONG);
                return Outcome::failed;
            }
            text.resize ((size_t) n);
            const auto [linkFolder, linkLeaf] = splitName (text);
            Descriptor next (openFolder (here(), linkFolder, guarded, links, error, why));
            if (! next)
                return Outcome::failed;
            hop = std::move (next);
            name = linkLeaf;
            followed = true;
        }

        // The kernel's own answer decides: what it opens under the name must be what the steps found.
        Descriptor opened (::openat (origin.get(), leaf.c_str(), O_PATH | O_CLOEXEC));
        if (! opened && errno != ENOENT)
        {
            error = errnoText (errno);
            return Outcome::failed;
        }
        struct stat kernel {};
        if (opened && ::fstat (opened.get(), &kernel) != 0)
        {
            error = errnoText (errno);
            return Outcome::failed;
        }
        const bool agrees = opened ? found.exists && kernel.st_dev == found.file.st_dev && kernel.st_ino == found.file.st_ino
                                   : ! found.exists;
        if (! agrees)
        {
            error = "changed while it was being checked";
            return Outcome::failed;
        }
        found.held = std::move (opened);
        found.name = name;
        found.shown = followed || path.find ("..") != std::string::npos ? pathOf (here(), name, shown) : shown;
        found.folder = hop ? std::move (hop) : std::move (origin);
        return Outcome::found;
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
    bool mayReplace (const Found& f)
    {
        struct stat folder {};
        if (::fstat (f.folder.get(), &folder) != 0)
            return true;
        const auto me = ::geteuid();
        return (folder.st_mode & S_ISVTX) == 0 || f.file.st_uid == me || folder.st_uid == me || hasCapability (CAP_FOWNER);
    }

    // The file found, opened to be read without waiting on it: through the descriptor held, so it is that
    // very file whatever its name leads to now. -1 with errno on failure.
    Descriptor openFound (const Found& f)
    {
        return Descriptor (::open (("/proc/self/fd/" + std::to_string (f.held.get())).c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }

    // The attributes the filesystem keeps on a file or folder (immutable, append-only) and whether it is
    // where another filesystem is mounted: statx tells without opening it, so also for a file this user may
    // write but not read; where a filesystem does not report them, the flags are asked of the file opened.
    struct Kept
    {
        bool immutable = false, appendOnly = false, mountPoint = false;
    };

    int keptBy (int fd, Kept& kept)
    {
        struct statx sx {};
        if (::statx (fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
            return errno;
        kept.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
        kept.appendOnly = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
        kept.mountPoint = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        constexpr auto both = (decltype (sx.stx_attributes_mask)) (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
        if ((sx.stx_attributes_mask & both) != both)
        {
            const Descriptor opened (::open (("/proc/self/fd/" + std::to_string (fd)).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            int flags = 0;
            if (opened && ::ioctl (opened.get(), FS_IOC_GETFLAGS, &flags) == 0)
            {
                kept.immutable = (flags & FS_IMMUTABLE_FL) != 0;
                kept.appendOnly = (flags & FS_APPEND_FL) != 0;
            }
        }
        return 0;
    }

    // Why the filesystem would refuse to let a name go or take a new file, found before the render rather
    // than at the rename after it. Empty when nothing stands in the way.
    juce::String keptAt (int fd, bool isFolder)
    {
        Kept kept;
        if (const int why = keptBy (fd, kept); why != 0)
            return errnoText (why);
        if (kept.immutable)
            return "it is immutable (chattr +i): " + errnoText (EPERM);
        if (kept.appendOnly)
            return "it is append-only (chattr +a): " + errnoText (EPERM);
        if (kept.mountPoint && ! isFolder)
            return "another filesystem is mounted on it (a bind mount), which no rename can replace: " + errnoText (EBUSY);
        return {};
    }

    // Whether the user may replace an existing file: not one the filesystem keeps (immutable, append-only or
    // a mount point: the rename over it would fail after the render), and one this user may write, as the
    // effective ids do (root may), as the shell's '>' and cp ask.
    juce::String checkWritable (const Found& f, const juce::String& what, const juce::String& given)
    {
        const auto refused = [&] (const juce::String& why) { return "cannot replace " + what + " " + quoted (given) + ": " + why; };
        if (const auto why = keptAt (f.held.get(), false); why.isNotEmpty())
            return refused (why);
        if (::faccessat (f.folder.get(), f.name.c_str(), W_OK, AT_EACCESS) != 0)
            return refused (errnoText (errno));
        return {};
    }

    // The envelope JUCE's copyXmlToBinary writes, exactly: "VC2!", the text's length, the text and one
    // zero byte, nothing after it and no zero inside.
    bool isStateEnvelope (const juce::MemoryBlock& data)
    {
        const auto size = data.getSize();
        if (size < 9 || std::memcmp (data.getData(), "VC2!", 4) != 0)
            return false;
        const auto* bytes = static_cast<const unsigned char*> (data.getData());
        const auto declared = (size_t) bytes[4] | ((size_t) bytes[5] << 8) | ((size_t) bytes[6] << 16) | ((size_t) bytes[7] << 24);
        return declared + 9 == size && bytes[size - 1] == 0 && std::memchr (bytes + 8, 0, declared) == nullptr;
    }

    // A setting Orvel saved: its reader takes it, with a PARAM child for each of Orvel's parameters.
    bool isOrvelSetting (const juce::MemoryBlock& data)
    {
        const auto tree = OrvelAudioProcessor::readStateXml (data.getData(), (int) data.getSize());
        if (! tree.isValid())
            return false;
        for (const auto* id : orvel::ids::all)
            if (! tree.getChildWithProperty ("id", juce::String (id)).hasType ("PARAM"))
                return false;
        return true;
    }

    // Reads the file at `fd` and says whether it holds a saved state; an error when it can't be read.
    juce::String holdsSavedState (int fd, bool& result)
    {
        result = false;
        struct stat st {};
        if (::fstat (fd, &st) != 0)
            return errnoText (errno);
        if (! S_ISREG (st.st_mode) || st.st_size < 9 || st.st_size > kMaxStateBytes)
            return {};
        juce::MemoryBlock data ((size_t) st.st_size);
        for (size_t done = 0; done < data.getSize();)
        {
            const auto n = ::pread (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done, (off_t) done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errnoText (errno);
            if (n == 0)
                return {}; // shorter than it was: not the file that was looked at
            done += (size_t) n;
        }
        char more;
        ssize_t beyond = 0;
        while ((beyond = ::pread (fd, &more, 1, (off_t) data.getSize())) < 0 && errno == EINTR)
        {
        }
        if (beyond < 0)
            return errnoText (errno);
        if (beyond != 0)
            return {};
        result = isStateEnvelope (data) && isOrvelSetting (data);
        return {};
    }

    // The checks every destination has: the file or new name it leads to, and, for an existing file, that
    // it is a regular file this user may replace.
    juce::String checkDestination (const std::string& path, const juce::File& shown, const juce::String& given,
                                   const juce::String& what, const juce::String& folderWhat, Found& found)
    {
        juce::String why;
        const auto outcome = locate (path, shown, true, found, why);
        if (outcome == Outcome::folderMissing)
            return folderWhat + " " + quoted (shown.getParentDirectory()) + " does not exist";
        if (outcome == Outcome::failed)
            return what + " " + quoted (given) + (why.startsWith ("is ") || why.startsWith ("changed ") || why.startsWith ("passes ") ? " " : ": ")
                   + why;
        // The renderer's own hidden names are its to remove: a render given one could be deleted as a leftover.
        if (isHiddenName (found.name) || isHiddenName (given.fromLastOccurrenceOf ("/", false, false).toStdString()))
            return what + " " + quoted (given) + " has the form of the renderer's own hidden files (.orvel-XXXXXXXX.part, .old, "
                   ".probe), which are deleted as leftovers; choose another name";
        // A folder that lets no name go (or takes none) would fail the commit after the whole render.
        if (const auto kept = keptAt (found.folder.get(), true); kept.isNotEmpty())
            return "cannot write in folder " + quoted (found.shown.getParentDirectory()) + ": " + kept;
        if (! found.exists)
            return {};
        if (S_ISDIR (found.file.st_mode))
            return what + " " + quoted (given) + " is a folder";
        // Only a regular file is replaced: renaming over a device, a FIFO or a socket would turn it into a file.
        if (! S_ISREG (found.file.st_mode))
            return what + " " + quoted (given) + " is " + fileKind (found.file.st_mode) + "; only a regular file is replaced";
        if (! mayReplace (found))
            return what + " " + quoted (given) + " belongs to another user in a shared folder; this user may not replace it";
        return checkWritable (found, what, given);
    }

    // Whether the folder takes the name.
    juce::String checkNameLength (const Found& f, const juce::String& what)
    {
        const auto bytes = (long) f.name.size();
        const auto longest = ::fpathconf (f.folder.get(), _PC_NAME_MAX);
        const auto most = longest > 0 ? longest : (long) NAME_MAX;
        if (bytes > most)
            return what + " name " + quoted (juce::String::fromUTF8 (f.name.c_str())) + " is too long: " + juce::String (bytes)
                   + " bytes, the folder takes " + juce::String (most);
        return {};
    }

    bool sameFile (const Found& a, const Found& b)
    {
        return a.exists && b.exists && a.file.st_dev == b.file.st_dev && a.file.st_ino == b.file.st_ino;
    }

    // One place: the same folder (whatever spelling, link or mount reached it) and the same name.
    bool samePlace (const Found& a, const Found& b)
    {
        struct stat fa {}, fb {};
        return ::fstat (a.folder.get(), &fa) == 0 && ::fstat (b.folder.get(), &fb) == 0 && fa.st_dev == fb.st_dev
               && fa.st_ino == fb.st_ino && a.name == b.name;
    }

    juce::String reserve (Found& f, const juce::File& named, std::unique_ptr<PendingFile>& into)
    {
        juce::String why;
        const int folder = ::fcntl (f.folder.get(), F_DUPFD_CLOEXEC, 0);
        const int file = folder < 0 || ! f.held ? -1 : ::fcntl (f.held.get(), F_DUPFD_CLOEXEC, 0);
        if (folder < 0 || (f.held && file < 0))
        {
            why = errnoText (errno);
            if (folder >= 0)
                ::close (folder);
        }
        else
            into = PendingFile::create (folder, file, f.shown, named, why);
        if (into == nullptr)
            return "cannot write in folder " + quoted (f.shown.getParentDirectory()) + ": " + why;
        return {};
    }
} // namespace

bool isSavedState (const juce::File& file)
{
    const Descriptor fd (openPath (AT_FDCWD, file.getFullPathName().toStdString(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    bool result = false;
    return fd && holdsSavedState (fd.get(), result).isEmpty() && result;
}

juce::String stillSavedState (int fd)
{
    bool result = false;
    if (const auto error = holdsSavedState (fd, result); error.isNotEmpty())
        return "it could not be read to see that it still holds a saved state (" + error + "); it is left as it is";
    return result ? juce::String() : juce::String ("it no longer holds a saved state; it is left as it is");
}

juce::String prepareDestinations (const juce::File& input, const juce::File& output, const juce::String& outputName,
                                  const juce::File& state, const juce::String& stateName, Destinations& result)
{
    // A trailing slash asks for a folder, even one that doesn't exist yet.
    if (outputName.endsWith ("/"))
        return "output " + quoted (outputName) + " names a folder";
    if (! isOutputExtension (output))
        return "output " + quoted (outputName) + " must end in .wav, .aif, .aiff or .flac";
    Found out;
    if (const auto error = checkDestination (outputName.toStdString(), output, outputName, "output", "output folder", out);
        error.isNotEmpty())
        return error;

    // The input is read through its links: the file they lead to is the one that must not be replaced.
    Found in;
    // A lookup that fails says nothing about whether the output is the input: the system's reason. One that
    // finds no file, or a pipe behind /dev/stdin, is the input reader's to refuse.
    juce::String inputWhy;
    const auto inputOutcome = input != juce::File() ? locate (input.getFullPathName().toStdString(), input, false, in, inputWhy)
                                                    : Outcome::folderMissing;
    if (inputOutcome == Outcome::failed && ! inputWhy.startsWith ("changed "))
        return "cannot read input " + quoted (input) + ": " + inputWhy;
    const bool hasInput = inputOutcome == Outcome::found;
    if (hasInput && sameFile (in, out))
        return "output " + quoted (outputName) + " is the input file; choose another output";
    if (const auto error = checkNameLength (out, "output"); error.isNotEmpty())
        return error;

    Found st;
    if (state != juce::File())
    {
        if (stateName.endsWith ("/"))
            return "state file " + quoted (stateName) + " names a folder";
        if (const auto error = checkDestination (stateName.toStdString(), state, stateName, "state file", "state folder", st);
            error.isNotEmpty())
            return error;
        if (sameFile (st, out) || samePlace (st, out) || (hasInput && sameFile (st, in)))
            return "state file " + quoted (stateName) + " must differ from the input and the output";
        if (const auto error = checkNameLength (st, "state file"); error.isNotEmpty())
            return error;
        if (st.exists)
        {
            const auto fd = openFound (st);
            bool isState = false;
            const auto error = fd ? holdsSavedState (fd.get(), isState) : errnoText (errno);
            if (error.isNotEmpty())
                return "cannot read state file " + quoted (stateName) + ": " + error;
            if (! isState)
                return "state file " + quoted (stateName) + " exists and is not a saved state; it is left as it is";
        }
    }

    // The names compared as each folder compares them, which only its hidden files can show: a folder that
    // ignores letter case (exFAT, FAT, case-folded ext4) takes 'Take.wav' and 'take.WAV' as one file.
    auto refuse = [&result] (const juce::String& error)
    {
        const auto left = PendingFile::discardAll ({ result.output.get(), result.state.get() });
        result = {};
        return left.isEmpty() ? error : error + "; " + left;
    };
    // A folder that can't be asked leaves the names not known to differ: refused, with the folder's reason.
    juce::String unasked;
    auto namedBy = [&unasked] (PendingFile& pending, const juce::File& other, const juce::String& what)
    {
        juce::String why;
        const bool same = pending.isNamedBy (other, why);
        if (why.isNotEmpty())
            unasked = "cannot tell whether " + what + " name one file: " + why;
        return same;
    };
    if (const auto error = reserve (out, output, result.output); error.isNotEmpty())
        return refuse (error);
    if (hasInput && namedBy (*result.output, in.shown, "the output and the input"))
        return refuse ("output " + quoted (outputName) + " is the input file; choose another output");
    if (unasked.isNotEmpty())
        return refuse (unasked);
    if (state == juce::File())
        return {};
    if (namedBy (*result.output, st.shown, "the output and the state file"))
        return refuse ("state file " + quoted (stateName) + " must differ from the input and the output");
    if (unasked.isNotEmpty())
        return refuse (unasked);
    if (const auto error = reserve (st, state, result.state); error.isNotEmpty())
        return refuse (error);
    if (hasInput && namedBy (*result.state, in.shown, "the state file and the input"))
        return refuse ("state file " + quoted (stateName) + " must differ from the input and the output");
    if (unasked.isNotEmpty())
        return refuse (unasked);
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
    const auto full = head.front() == '/' ? head : cwd.getFullPathName().toStdString() + "/" + head;
    char resolved[PATH_MAX];
    if (::realpath (full.c_str(), resolved) == nullptr)
        return "folder " + quoted (juce::String::fromUTF8 (head.c_str())) + ": " + errnoText (errno);
    result = juce::File (juce::String::fromUTF8 (resolved));
    if (! rest.empty())
        result = result.getChildFile (juce::String::fromUTF8 (rest.c_str()));
    return {};
}
} // namespace orvel::render
