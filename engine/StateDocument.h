#pragma once
#include <juce_core/juce_core.h>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace orvel
{
// What a saved state may hold, from what one can legitimately hold. Our own save is about 1.2 kB: 31
// elements two deep, 63 attributes. A restored state keeps at most `unknownContentBudget` (32 kB) of
// unknown content, which JUCE's writer escapes to at most six times its size (a quote is `&quot;`), so
// every save we write is below 200 kB whole and 34 kB of names and values; the limits leave room above
// that for a newer version's extras, and no more. Elements and attributes are counted apart from the
// bytes, at the counts earlier versions took, so every state an earlier version saved still loads; at
// the limit a load costs a few milliseconds. What is saved again stays within them too
// (`restoredSetting`'s budget), so a project reopens with what it was saved with.
struct StateDocumentLimits
{
    // The bytes a host hands back, envelope included: anything larger is refused by its size alone.
    static constexpr std::size_t wholeStateBytes = 256u << 10;
    // Bytes of element names, attribute names and values as they read (a reference as the character it
    // stands for).
    static constexpr std::size_t textBytes = 64u << 10;
    static constexpr std::size_t depth = 32;
    static constexpr std::size_t elements = 512;
    static constexpr std::size_t attributes = 4096;
};

// A document's element as read: names and values stay plain text, so nothing of a state enters JUCE's
// process-wide pool of identifiers before it is known to be kept.
struct StateElement
{
    juce::String name;
    std::vector<std::pair<juce::String, juce::String>> attributes; // in document order
    std::vector<StateElement> children;

    const juce::String* attribute (const char* attributeName) const;
};

// Reads a state's XML text (UTF-8, whatever its declaration says). Text, comments and processing
// instructions carry nothing a state holds and are skipped. Empty for anything that is not a well-formed
// document whose root is `rootType` (compared ignoring case) within the limits, and for a document type
// declaration, or an attribute named "base64:…", which JUCE's own tree reading would turn into binary data.
// The limits are counted over the bytes before the parser sees them, so a refused document costs one
// pass over at most `wholeStateBytes`. A control character written as `&#1;` … `&#31;` (JUCE's writer
// emits them; XML 1.0 forbids them) reads as U+FFFD instead of refusing the whole state.
std::optional<StateElement> readStateDocument (const char* text, std::size_t size, const juce::String& rootType);
} // namespace orvel
