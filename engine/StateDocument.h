#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <cstddef>

namespace orvel
{
// What a saved state's document may hold, counted on what is read out of it: elements (depth and number),
// attributes, and the bytes of their names and values. Our own state has 31 elements two deep and 63
// attributes; the element and attribute limits leave room for a newer version's extras, the text limit
// for anything a host could reasonably hand back. What is saved again stays within them too
// (`restoredSetting`'s budget), so a project reopens with what it was saved with.
struct StateDocumentLimits
{
    static constexpr std::size_t depth = 32;
    static constexpr std::size_t elements = 512;
    static constexpr std::size_t attributes = 4096;
    static constexpr std::size_t textBytes = 64u << 20;
};

// Reads a state's XML text (UTF-8, whatever its declaration says) into a tree: elements become trees of
// their name, attributes string properties in document order. Text, comments and processing
// instructions carry nothing a state holds and are skipped. Invalid for anything that is not a
// well-formed document whose root is `rootType` (compared ignoring case) within the limits, and for a
// document type declaration, or an attribute named "base64:…", which JUCE's own tree reading would
// turn into binary data.
juce::ValueTree readStateDocument (const char* text, std::size_t size, const juce::String& rootType);
} // namespace orvel
