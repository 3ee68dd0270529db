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

// A file that appears under its own name only when it is whole. It is written under a short hidden name in
// the target's folder, so the final rename stays on one filesystem and replaces the target at once. The
// folder is held open and every later step works relative to it, so the hidden file is found again even if
// the folder is moved. Until commitAll() the hidden file is deleted by the destructor, and by every signal
// whose default action ends the process (unless it was ignored when the first file was made), which then
// ends the process as it would have.
//
// A hidden '.part' file only ever holds this render (or, for an instant, a second name of a file that a
// '.old' file holds too), so deleting one never loses anything; a file being replaced waits under the
// '.old' name until the commit is done, and is let go only once no '.part' holds it too. A hidden file
// that can't be removed is named: in a warning after a commit, in the error after a failure.
class PendingFile
{
public:
    // Creates the hidden file, with the mode of the file it will replace (or the umask's for a new one), once
    // the folder has shown it can hold the target's name; holds on to whatever is at the name now, as the file
    // checked. On failure returns null and says why in `error`.
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& error);
    // The same in a folder already open (an O_PATH descriptor, which it takes over); `target` names the
    // file for messages and for the commit's check that the folder is still there.
    static std::unique_ptr<PendingFile> create (int folder, const juce::File& target, juce::String& error);
    ~PendingFile();

    // A path that reaches the hidden file through the held folder, wherever that folder now is.
    const juce::File& file() const { return reachable; }
    const juce::File& target() const { return destination; }

    // Whether `other` names this file's target as the folder compares names: the same folder (the hidden
    // file, a fresh name, is seen through `other`'s folder) and a name the folder takes as the same, which
    // only the folder can answer (letter case, by its own tables, and whatever else it folds). Where the
    // folder can't be asked, `error` says why: the names are then not known to differ.
    bool isNamedBy (const juce::File& other, juce::String& error);

    // A further test the file at the name must still pass at the commit (as a state file must still hold a
    // saved state); it gets a path to that very file. `otherwise` says what changed, for the error.
    void replaceOnlyIf (std::function<bool (const juce::File&)> test, const juce::String& otherwise)
    {
        stillReplaceable = std::move (test);
        notReplaceable = otherwise;
    }

    // Renames every file given (nulls are skipped) over its target as one step. A name that was new must
    // still be new, and a file being replaced must still be the one checked (same file, still a regular file,
    // still passing replaceOnlyIf); it keeps its mode, owner, group and extended attributes where this user
    // may set them (else a line in `warnings`). If one target can't take its file, those already in place are
    // put back, so each target keeps its old contents; an old file that can't be put back is left in its
    // hidden file and the error names it. A folder no longer at the place it was named by is refused. Signals
    // wait until it is done. Empty on success, else one line. A hidden file left after a success (one that
    // could not be removed) is named in `warnings`, with what it holds.
    static juce::String commitAll (std::initializer_list<PendingFile*> files, juce::StringArray& warnings);

    // Removes the hidden files of a render that failed; empty, or a note naming a file that could not be
    // removed (it is emptied instead), to add to the error.
    static juce::String discardAll (std::initializer_list<PendingFile*> files);

private:
    PendingFile (const juce::File& destination, int folder, int fd, int checked, const std::string& tempName, int slot);

    // How a target took its new file, and so how to put the old one back.
    enum class Swap
    {
        none,       // not in place
        created,    // there was no old file
        backedUp,   // the old file is linked under the backup name as well as replaced
        movedAside  // the old file was renamed to the backup name (a filesystem that can't link)
    };

    // What the hidden '.part' name holds, and so what may be done with it when it can't be removed.
    enum class Part
    {
        render, // this render alone: emptied if it can't go
        oldToo, // exchanged out: a second name of the old file, which the backup holds too
        newToo, // a second name of the new file, now at the target's name
        gone
    };

    juce::String probe (const std::string& name, const std::string& other, bool& same);
    juce::String clearProbe();
    juce::String folderStillThere() const;
    juce::String checkedStillThere (const struct stat& now) const;
    juce::String swapIn (juce::StringArray& warnings);
    juce::String undoBackup (bool movedAside);
    juce::String swapBack();
    void keepOwnership (juce::StringArray& warnings);
    juce::String discard();
    void finish (juce::StringArray& warnings);
    juce::String shown (const std::string& name) const;

    juce::File destination, reachable;
    int folder, fd, checked;
    std::string tempName, targetName, backupName, probeName;
    int slot;
    bool committed = false, discarded = false;
    Swap swap = Swap::none;
    Part part = Part::render;
    // The probe folder's file (or only the folder) that could not be removed; tried again before the next
    // probe and at the end.
    bool probeLeft = false;
    std::string probeFile;
    std::function<bool (const juce::File&)> stillReplaceable;
    juce::String notReplaceable;
};
} // namespace orvel::render
