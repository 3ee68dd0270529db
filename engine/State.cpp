#include "engine/PluginProcessor.h"
#include "engine/ParameterIds.h"
#include "engine/RestoredSetting.h"
#include "engine/StateDocument.h"
#include "engine/StateNumber.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!", JUCE's XML-in-binary envelope

std::uint32_t readLE32 (const unsigned char* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

// The text runs to the first zero byte or the end of the data, whichever comes first.
std::size_t textLength (const char* text, std::size_t available) noexcept
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    return zero != nullptr ? (std::size_t) (zero - text) : available;
}

// An anchor outside the level range would hold both bands at a clamp edge that no level control
// shows; one that is not a finite number counts as missing, as a parameter's value does.
float anchorOr (const juce::ValueTree& tree, const juce::Identifier& key, const juce::RangedAudioParameter& level,
                float fallback)
{
    const auto anchor = orvel::numberIn (tree.getProperty (key));
    if (! anchor || ! std::isfinite (*anchor))
        return fallback;
    const auto& range = level.getNormalisableRange();
    return (float) juce::jlimit ((double) range.start, (double) range.end, *anchor);
}

int storedProgram (const juce::ValueTree& tree, int numPrograms)
{
    // Read as a double: JUCE's integer reader wraps on long digit strings.
    const auto v = orvel::numberIn (tree.getProperty ("currentProgram")).value_or (0.0);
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

    // A parameter that already held its restored value keeps the child's value as it came (a 1000 that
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

juce::ValueTree OrvelAudioProcessor::readStateXml (const void* data, int sizeInBytes)
{
    // Larger than any state can be: refused by its size, before a byte of it is read.
    if (data == nullptr || sizeInBytes <= 8 || (std::size_t) sizeInBytes > maxStateBytes)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLE32 (bytes) != stateMagic)
        return {};

    const auto declared = (std::int32_t) readLE32 (bytes + 4);
    if (declared <= 0)
        return {};

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto available = std::min ((std::size_t) sizeInBytes - 8, (std::size_t) declared);
    const auto document = orvel::readStateDocument (text, textLength (text, available), stateRoot);
    return document ? orvel::keptState (*document, stateRoot) : juce::ValueTree();
}

void OrvelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = readStateXml (data, sizeInBytes);
    if (! tree.isValid())
        return;

    currentProgram.store (storedProgram (tree, getNumPrograms()));
    applyState (tree);

    // Let the host hear every restored value, changed or not.
    for (auto* param : getParameters())
        param->setValueNotifyingHost (param->getValue());
}
