#pragma once
#include "PendingFile.h"
#include <juce_core/juce_core.h>
#include <memory>

namespace orvel::render
{
// The output file and the optional state file, held as pending files until everything has succeeded.
struct Destinations
{
    std::unique_ptr<PendingFile> output, state;
};

// Checks both destinations before anything is rendered: the output's type, that neither is the input nor
// the other (through linked or bind-mounted folders too, for files that don't exist yet, and in any letter
// case where the folder ignores it), that each is a regular file or a new one, that an existing
// state file is exactly one the renderer wrote, that each name fits its folder and names a file this user
// may replace (may write, and the filesystem lets go: not immutable or append-only), and that each folder
// takes a new file. Each name is found as the kernel opens it, relative to the working folder, from
// folders held open; a destination that is a symbolic link is written through to the file it leads to,
// unless another user planted it in a shared sticky folder. `input` and `state` are File() when absent;
// the names are the user's spellings, opened as given and shown in the messages. Returns an error, empty
// on success.
juce::String prepareDestinations (const juce::File& input, const juce::File& output, const juce::String& outputName,
                                  const juce::File& state, const juce::String& stateName, Destinations& result);

// The file a name given on the command line means, relative to `cwd`, as the kernel resolves it: a '..'
// after a symbolic link leads to the parent of the link's target, not back where the link is. Empty on
// success, else why the name leads nowhere.
juce::String resolveName (const juce::File& cwd, const juce::String& name, juce::File& result);

// Whether the file holds exactly the plug-in's saved state, as the renderer writes it (and so may be
// replaced): JUCE's envelope with nothing after it, holding a setting with each of Orvel's parameters.
bool isSavedState (const juce::File& file);

// The commit's check of a state file it replaces, on that very file (a descriptor open for reading): empty
// while it still holds a saved state, else why it is left as it is.
juce::String stillSavedState (int fd);
} // namespace orvel::render
