#pragma once
#include "engine/StateDocument.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace orvel
{
// What a saved state's document keeps, as a tree of `type` (the parameter state's): one child per
// parameter the document names (the last one, which the parameter state binds to) with its value read as
// a number (NaN where there is none), our own root attributes read as numbers the same way, and of the
// content this version does not know only the first `unknownContentBudget` bytes, and no more elements
// and attributes than leave the saved state within `StateDocumentLimits`. Only what is kept becomes a
// tree, so only kept names enter JUCE's process-wide pool of identifiers.
juce::ValueTree keptState (const StateElement& document, const juce::Identifier& type);

// The tree the parameter state takes from a kept state (or one of our own, as A/B holds): each
// parameter's value a number that plays, else the parameter's default.
juce::ValueTree restoredSetting (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts);

// Bytes of XML text that a restored state may carry along unread: unknown root attributes, unknown
// attributes on a parameter's child and children for unknown parameters, counted together in document
// order. A newer version's extras fit many times over; a damaged or hostile state's kilobytes do not
// ride along in every later project save.
inline constexpr std::size_t unknownContentBudget = 32 * 1024;
} // namespace orvel
