#pragma once
#include <juce_core/juce_core.h>

namespace orvel
{
// The compiler's date text ("Nov  3 2026") as yyyy-MM-dd; an unknown month reads as 00.
juce::String isoBuildDate (const juce::String& compilerDate);
} // namespace orvel
