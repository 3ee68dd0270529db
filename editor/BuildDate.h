#pragma once
#include <juce_core/juce_core.h>

namespace orvel
{
// The compiler's date text ("Nov  3 2026") as yyyy-MM-dd; an unknown month reads as 00.
juce::String isoBuildDate (const juce::String& compilerDate);

// This build's date as yyyy-MM-dd, from the compiler's date for BuildDate.cpp alone: whatever shows or
// checks the date asks here, so files compiled either side of midnight can't disagree.
juce::String buildDate();
} // namespace orvel
