#pragma once
#include <juce_core/juce_core.h>
#include <initializer_list>
#include <memory>
#include <string>

namespace orvel::render
{
// A file that appears under its own name only when it is whole. It is written under a short hidden name in
// the target's folder, so the final rename stays on one filesystem and replaces the target at once. The
// folder is held open and every later step works relative to it, so the hidden file is found again even if
// the folder is moved. Until commitAll() the hidden file is deleted by the destructor, and by every signal
// whose default action ends the process (unless it was ignored when the first file was made), which then
// ends the process as it would have.
class PendingFile
{
public:
    // Creates the hidden file, with the mode of the file it will replace (or the umask's for a new one); on
    // failure returns null and says why in `error` (an errno text).
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& error);
    // The same in a folder already open (an O_PATH descriptor, which it takes over); `target` names the
    // file for messages and for the commit's check that the folder is still there.
    static std::unique_ptr<PendingFile> create (int folder, const juce::File& target, juce::String& error);
    ~PendingFile();

    // A path that reaches the hidden file through the held folder, wherever that folder now is.
    const juce::File& file() const { return reachable; }
    const juce::File& target() const { return destination; }

    // Whether `other` names this file's target as the folder compares names: the same folder (the hidden
    // file, a fresh name, is seen through `other`'s folder) and a name the folder takes as the same (exactly,
    // or in any letter case where the folder ignores case).
    bool isNamedBy (const juce::File& other) const;

    // Renames every file given (nulls are skipped) over its target as one step, keeping the mode of a file
    // it replaces: if one target can't take its file, those already in place are put back, so each target
    // keeps its old contents. A folder no longer at the place it was named by is refused. Signals wait
    // until it is done. Empty on success, else "cannot replace '<target>': <why>".
    static juce::String commitAll (std::initializer_list<PendingFile*> files);

private:
    PendingFile (const juce::File& destination, int folder, const std::string& tempName, int slot);

    // How a target took its new file, and so how to put the old one back.
    enum class Swap
    {
        none,       // not in place
        created,    // there was no old file
        exchanged,  // the old file now has the hidden name
        backedUp,   // the old file is linked under the backup name
        movedAside  // the old file was renamed to the backup name (a filesystem that neither exchanges nor links)
    };

    juce::String folderStillThere() const;
    juce::String swapIn();
    void swapBack();
    void finish();

    juce::File destination, reachable;
    int folder;
    std::string tempName, targetName, backupName;
    int slot;
    bool committed = false;
    Swap swap = Swap::none;
};
} // namespace orvel::render
