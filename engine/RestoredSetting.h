#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace orvel
{
// The tree a restored state becomes before the parameter state takes it, so that what is saved again is
// what plays: one "PARAM" child per parameter the state names (the last one, which the parameter state
// binds to), each value a number or else the parameter's default, and of the content this version does
// not know only the first `unknownContentBudget` bytes, and no more elements and attributes than leave
// the saved state within `StateDocumentLimits`. The root takes the parameter state's own type.
juce::ValueTree restoredSetting (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts);

// Bytes of XML text that a restored state may carry along unread: unknown root attributes, unknown
// attributes on a parameter's child and children for unknown parameters, counted together in document
// order. A newer version's extras fit many times over; a damaged or hostile state's megabytes do not
// ride along in every later project save.
inline constexpr std::size_t unknownContentBudget = 32 * 1024;
} // namespace orvel
