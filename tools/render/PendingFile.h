#pragma once
#include <juce_core/juce_core.h>
#include <initializer_list>
#include <memory>

namespace orvel::render
{
// A file that appears under its own name only when it is whole. It is written under a short hidden name in
// the target's folder, so the final rename stays on one filesystem and replaces the target at once. Until
// commitAll() the hidden file is deleted by the destructor, and by every signal whose default action ends
// the process (unless it was ignored when the first file was made), which then ends the process as it
// would have.
class PendingFile
{
public:
    // Creates the hidden file; on failure returns null and says why in `error` (an errno text).
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& error);
    ~PendingFile();

    const juce::File& file() const { return temp; }
    const juce::File& target() const { return destination; }

    // Renames every file given (nulls are skipped) over its target as one step, keeping the mode of a file
    // it replaces: if one target can't take its file, those already in place are put back, so each target
    // keeps its old contents. Signals wait until it is done. Empty on success, else
    // "cannot replace '<target>': <why>".
    static juce::String commitAll (std::initializer_list<PendingFile*> files);

private:
    PendingFile (const juce::File& destination, const juce::File& temp, int slot);

    // How a target took its new file, and so how to put the old one back.
    enum class Swap
    {
        none,       // not in place
        created,    // there was no old file
        exchanged,  // the old file now has the hidden name
        backedUp,   // the old file is linked under the backup name
        replaced    // the old file is gone (a filesystem that neither exchanges nor links)
    };

    juce::String swapIn();
    void swapBack();
    void finish();

    juce::File destination, temp;
    int slot;
    bool committed = false;
    Swap swap = Swap::none;
};
} // namespace orvel::render
