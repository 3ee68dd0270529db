#pragma once
#include <juce_core/juce_core.h>
#include <memory>

namespace orvel::render
{
// A file that appears under its own name only when it is whole. It is written under a hidden name in the
// target's folder, so the final rename stays on one filesystem and replaces the target at once. Until
// commit() the hidden file is deleted by the destructor, and by SIGINT, SIGTERM or SIGHUP, which then end
// the process as they would have.
class PendingFile
{
public:
    // Creates the hidden file; on failure returns null and says why in `error` (an errno text).
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& error);
    ~PendingFile();

    const juce::File& file() const { return temp; }
    const juce::File& target() const { return destination; }

    // Renames the hidden file over the target. Empty on success, else the errno text.
    juce::String commit();

private:
    PendingFile (const juce::File& destination, const juce::File& temp, int slot);

    juce::File destination, temp;
    int slot;
    bool committed = false;
};
} // namespace orvel::render
