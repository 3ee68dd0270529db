#pragma once
#include <juce_core/juce_core.h>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace orvel::render
{
// Holds back every signal on this thread while files are made or change names, so none lands between two
// steps; a signal another thread takes meanwhile waits in the handler until the outermost hold ends.
class SignalsHeld
{
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld (const SignalsHeld&) = delete;
    SignalsHeld& operator= (const SignalsHeld&) = delete;

private:
    sigset_t before {};
    int previousThread = 0;
};

// A file that appears under its own name only when it is whole, written only through the descriptor its
// creation returned. Where the filesystem can (ext4, XFS, Btrfs, tmpfs) it is made without a name in the
// target's folder and gets one only at the commit, so nobody who may write in the folder can touch it while it
// is written; elsewhere (exFAT, FAT) it has a short hidden name, '.orvel-XXXXXXXX.part'. The folder is held
// open and every later step works relative to it. Every name it touches is looked at first, and a name that
// no longer holds the file held is never written through, truncated, changed or removed: whatever another
// user put there is left as it is.
//
// Until commitAll() the hidden file is deleted by the destructor, and by every signal whose default action
// ends the process (unless it was ignored when the first file was made), which then ends the process as it
// would have. A '.part' file only ever holds this render (or, for an instant, a second name of a file that a
// '.old' file holds too), so deleting one never loses anything; a file being replaced waits under the '.old'
// name until the commit is done. A hidden file that can't be removed is named: in a warning after a commit,
// in the error after a failure.
class PendingFile
{
public:
    // In a folder already open (an O_PATH descriptor, which it takes over), for the file `checked` (an O_PATH
    // descriptor of the regular file at the target's name now, taken over too; -1 for a new name). `target` is
    // the file past any links, `named` the path the user's name gives (printed, and followed once more at the
    // commit). Creates the render with the mode of the file it will replace (or the umask's for a new one),
    // once the folder has shown it can hold the target's name. On failure returns null and says why in `error`.
    static std::unique_ptr<PendingFile> create (int folder, int checked, const juce::File& target, const juce::File& named,
                                                juce::String& error);
    ~PendingFile();

    // The render's only way in: write through this (a duplicate of it), never through a name.
    int handle() const { return fd; }
    const juce::File& target() const { return destination; }

    // Whether `other` names this file's target as the folder compares names: the same folder and a name the
    // folder takes as the same, which only the folder can answer (letter case, by its own tables, and whatever
    // else it folds). Where the folder can't be asked, `error` says why: the names are then not known to differ.
    bool isNamedBy (const juce::File& other, juce::String& error);

    // A further test the file being replaced must still pass at the commit (as a state file must still hold a
    // saved state); it gets a descriptor open for reading on that very file and returns why it fails (empty
    // when it passes).
    void replaceOnlyIf (std::function<juce::String (int)> test) { stillReplaceable = std::move (test); }

    // Gives every file given (nulls are skipped) its target's name as one step. A name that was new must still
    // be new, and a file being replaced must still be the one checked (same file, still a regular file, still
    // passing replaceOnlyIf); it keeps its mode, owner, group, access list and extended attributes where this
    // user may set them (else a line in `warnings`). Once all are in place, each name the user gave must lead
    // to its new file; otherwise, or if one target can't take its file, those already in place are put back,
    // so each target keeps its old contents; an old file that can't be put back is left in its hidden file and
    // the error names it. Signals wait until it is done. Empty on success, else one line. A hidden file left
    // after a success (one that could not be removed) is named in `warnings`, with what it holds.
    static juce::String commitAll (std::initializer_list<PendingFile*> files, juce::StringArray& warnings);

    // Removes the hidden files of a render that failed; empty, or a note naming a file that could not be
    // removed (it is emptied instead), to add to the error.
    static juce::String discardAll (std::initializer_list<PendingFile*> files);

private:
    PendingFile (int folder, int fd, int checked, const juce::File& target, const juce::File& named);

    // How a target took its new file, and so how to put the old one back.
    enum class Swap
    {
        none,       // not in place
        created,    // there was no old file
        backedUp,   // the old file is linked under the backup name as well as replaced
        movedAside  // the old file was renamed to the backup name (a filesystem that can't link)
    };

    // What the hidden '.part' name holds.
    enum class Part
    {
        none,   // no such name: a nameless render, or the name has gone to the target
        render, // this render alone
        oldToo  // exchanged out: a second name of the old file, which the backup holds too
    };

    // What a look at a name found.
    enum class Seen
    {
        render,  // this render
        checked, // the file checked
        other,   // something else
        nothing, // no such name
        failed   // the look itself failed: its errno is kept
    };

    Seen look (const std::string& name, int& why, mode_t* mode = nullptr) const;
    int hiddenName (const char* suffix, std::string& name, bool render);
    juce::String hiddenNameLost (Seen seen, int why) const;
    juce::String keptAt (const std::string& name) const;
    juce::String probe (const std::string& name, const std::string& other, bool& same);
    juce::String clearProbe();
    juce::String folderStillThere() const;
    juce::String swapIn (juce::StringArray& warnings);
    juce::String swapInNew();
    juce::String backUp (bool& movedAside);
    juce::String undoBackup (bool movedAside);
    juce::String leadsHere() const;
    juce::String swapBack();
    void keepOwnership (juce::StringArray* warnings);
    juce::String discard();
    void finish (juce::StringArray& warnings);
    juce::String shown (const std::string& name) const;
    juce::String quoted (const std::string& name) const;

    juce::File destination, named;
    int folder, fd, checked;
    dev_t renderDev = 0, checkedDev = 0;
    ino_t renderIno = 0, checkedIno = 0;
    std::string stem, tempName, targetName, backupName, probeName;
    int slot = -1;
    bool committed = false, discarded = false;
    Swap swap = Swap::none;
    Part part = Part::none;
    // The probe folder while it is there (held, so only it is removed) and its file; what could not be
    // removed is tried again before the next probe and at the end.
    int probeHeld = -1;
    std::string probeFile;
    std::function<juce::String (int)> stillReplaceable;
};
} // namespace orvel::render
