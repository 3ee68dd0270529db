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
// the other (through linked or bind-mounted folders too, for files that don't exist yet), that an existing
// state file is one the renderer wrote, that each name fits its folder and names a file this user may
// replace, and that each folder takes a new file. A destination that is a symbolic link is written
// through to the file it leads to. `input` and `state` are File() when absent; the names are the user's
// spellings, for the messages. Returns an error, empty on success.
juce::String prepareDestinations (const juce::File& input, const juce::File& output, const juce::String& outputName,
                                  const juce::File& state, const juce::String& stateName, Destinations& result);

// Whether the file holds the plug-in's saved state, as the renderer writes it (and so may be replaced).
bool isSavedState (const juce::File& file);
} // namespace orvel::render
