#include "engine/PluginProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/RestoredSetting.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!", JUCE's XML-in-binary envelope

// Our own state has 31 elements; far more means a state that is not ours, and the cap keeps
// JUCE's recursive XML reader from exhausting a host thread's stack.
constexpr std::size_t maxStateElements = 512;

// Our own state has 63 attributes. JUCE keeps an XML element's attributes in a linked list that
// saving walks once for each attribute it adds, so the cost grows with the square of their number;
// the cap bounds that, and what a state can make us keep and save again.
constexpr std::size_t maxStateAttributes = 4096;

std::uint32_t readLE32 (const unsigned char* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// JUCE's UTF-8 pointer steps forwards and backwards by different rules over malformed sequences,
// which lets its XML reader loop or run past the text; only well-formed text goes in.
bool isWellFormedUtf8 (const unsigned char* s, std::size_t size) noexcept
{
    for (std::size_t i = 0; i < size;)
    {
        const auto c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        const std::size_t extra = c < 0xc2 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : c < 0xf5 ? 3 : 0;
        if (extra == 0 || size - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((s[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool safeForReader (const char* text, std::size_t size) noexcept
{
    if (! isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), size))
        return false;

    // The reader recurses once per nesting level: capping the elements caps the depth.
    std::size_t elements = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == '<' && ! (i + 1 < size && text[i + 1] == '/') && ++elements > maxStateElements)
            return false;

    // Every attribute needs an '='; counting all of them over-counts, which only refuses earlier.
    if ((std::size_t) std::count (text, text + size, '=') > maxStateAttributes)
        return false;

    // A character reference cut off by the end of the text makes the reader step past it.
    const auto* end = text + size;
    const auto lastAmp = std::find (std::make_reverse_iterator (end), std::make_reverse_iterator (text), '&');
    const auto lastSemi = std::find (std::make_reverse_iterator (end), std::make_reverse_iterator (text), ';');
    if (lastAmp < lastSemi) // reverse iterators: the last '&' comes after the last ';'
        return false;

    // A document type declaration brings entities that the reader expands recursively; ours never has one.
    static constexpr char doctype[] = "<!DOCTYPE";
    if (std::search (text, end, doctype, doctype + sizeof (doctype) - 1) != end)
        return false;

    // The tree turns a "base64:" attribute into a block of whatever size its text declares (a negative
    // one throws); ours never has one.
    static constexpr char binary[] = "base64:";
    return std::search (text, end, binary, binary + sizeof (binary) - 1) == end;
}

// XML forbids an attribute twice in one element; JUCE's reader keeps both and the tree would then
// hold a value other than the one it saves, so such a text is not taken as a state. Checked on the
// tree, whose properties are an array (the XML element's are a list walked per index).
bool hasUniqueProperties (const juce::ValueTree& root)
{
    std::vector<juce::ValueTree> pending { root };
    std::vector<const void*> names; // pooled identifiers: equal names share one address
    while (! pending.empty())
    {
        const auto tree = pending.back();
        pending.pop_back();
        names.clear();
        for (int i = 0; i < tree.getNumProperties(); ++i)
            names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());
        std::sort (names.begin(), names.end());
        if (std::adjacent_find (names.begin(), names.end()) != names.end())
            return false;
        for (const auto& child : tree)
            pending.push_back (child);
    }
    return true;
}

// The text runs to the first zero byte or the end of the data, whichever comes first.
std::unique_ptr<juce::XmlElement> parseStateText (const char* text, std::size_t available)
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto size = zero != nullptr ? (std::size_t) (zero - text) : available;
    if (size == 0 || ! safeForReader (text, size))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

// An anchor outside the level range would hold both bands at a clamp edge that no level control
// shows; a non-finite one counts as missing.
float anchorOr (const juce::ValueTree& tree, const juce::Identifier& key, const juce::RangedAudioParameter& level,
                float fallback)
{
    if (! tree.hasProperty (key))
        return fallback;
    const auto anchor = (double) tree.getProperty (key);
    const auto& range = level.getNormalisableRange();
    return std::isfinite (anchor) ? (float) juce::jlimit ((double) range.start, (double) range.end, anchor) : fallback;
}

int storedProgram (const juce::ValueTree& tree, int numPrograms)
{
    // Read as a double: JUCE's integer reader wraps on long digit strings.
    const auto v = (double) tree.getProperty ("currentProgram", 0);
    if (! (v > 0.0))
        return 0;
    return v >= (double) (numPrograms - 1) ? numPrograms - 1 : (int) v;
}
} // namespace

juce::ValueTree OrvelAudioProcessor::stateWithExtras()
{
    auto tree = apvts.copyState();
    if (tree.isValid())
    {
        tree.setProperty ("currentProgram", currentProgram.load(), nullptr);
        tree.setProperty ("linkAnchorBody", (double) linkAnchorBody.load(), nullptr);
        tree.setProperty ("linkAnchorNeck", (double) linkAnchorNeck.load(), nullptr);
    }
    return tree;
}

void OrvelAudioProcessor::applyState (const juce::ValueTree& state)
{
    if (! state.isValid())
        return;

    apvts.replaceState (orvel::restoredSetting (state, apvts));

    // A parameter that already held its restored value keeps the child's text as it came (a "1000" that
    // plays as 200); the live tree, which is what gets saved, takes the values that play.
    auto live = apvts.copyState();
    for (auto child : live)
        if (auto* value = apvts.getRawParameterValue (child.getProperty ("id").toString()))
            child.setProperty ("value", (double) value->load(), nullptr);
    apvts.replaceState (live);

    // Restoring "link" may have captured anchors from half-restored levels; the saved anchors win.
    linkAnchorBody.exchange (anchorOr (state, "linkAnchorBody", *apvts.getParameter (orvel::ids::bodyLevel), bodyLevelRaw->load()));
    linkAnchorNeck.exchange (anchorOr (state, "linkAnchorNeck", *apvts.getParameter (orvel::ids::neckLevel), neckLevelRaw->load()));
    linkOn.exchange (linkRaw->load() > 0.5f);
}

void OrvelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto tree = stateWithExtras();
    if (! tree.isValid())
        return;
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> OrvelAudioProcessor::readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLE32 (bytes) != stateMagic)
        return {};

    const auto declared = (std::int32_t) readLE32 (bytes + 4);
    if (declared <= 0)
        return {};

    const auto available = std::min ((std::size_t) sizeInBytes - 8, (std::size_t) declared);
    auto xml = parseStateText (reinterpret_cast<const char*> (bytes + 8), available);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateRoot))
        return {};
    return xml;
}

void OrvelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! hasUniqueProperties (tree))
        return;

    currentProgram.store (storedProgram (tree, getNumPrograms()));
    applyState (tree);

    // Let the host hear every restored value, changed or not.
    for (auto* param : getParameters())
        param->setValueNotifyingHost (param->getValue());
}
