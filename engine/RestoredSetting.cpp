#include "engine/RestoredSetting.h"
#include "engine/StateDocument.h"
#include "engine/StateNumber.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>

namespace orvel
{
namespace
{
const juce::Identifier& paramType() { static const juce::Identifier id ("PARAM"); return id; }
const juce::Identifier& idKey() { static const juce::Identifier id ("id"); return id; }
const juce::Identifier& valueKey() { static const juce::Identifier id ("value"); return id; }

const std::array<juce::Identifier, 3>& ownRootProperties()
{
    static const std::array<juce::Identifier, 3> own { "currentProgram", "linkAnchorBody", "linkAnchorNeck" };
    return own;
}

bool isOwnRootProperty (const juce::Identifier& name)
{
    const auto& own = ownRootProperties();
    return std::find (own.begin(), own.end(), name) != own.end();
}

// Our own content is a few kB of text; the kept unknown content adds at most the budget.
static_assert (unknownContentBudget * 8 <= StateDocumentLimits::textBytes);

// What a piece of content adds to a saved state: bytes of text, elements and attributes.
struct Cost
{
    std::size_t bytes = 0, elements = 0, attributes = 0;

    Cost& operator+= (const Cost& part)
    {
        bytes += part.bytes;
        elements += part.elements;
        attributes += part.attributes;
        return *this;
    }
};

// Takes content in document order while it fits; once one piece does not, nothing later does either,
// so what is kept is always the first of it. Besides the bytes, the elements and attributes left over
// by our own (the root with its attributes, a child with an id and a value for every parameter, which
// every save holds) keep the saved state within what a state may hold when it is read again.
class Budget
{
public:
    explicit Budget (std::size_t parameters)
        : elementsLeft (leftOf (StateDocumentLimits::elements, 1 + parameters)),
          attributesLeft (leftOf (StateDocumentLimits::attributes, ownRootProperties().size() + 2 * parameters))
    {
    }

    bool take (const Cost& cost)
    {
        if (spent || cost.bytes > bytesLeft || cost.elements > elementsLeft || cost.attributes > attributesLeft)
        {
            spent = true;
            return false;
        }
        bytesLeft -= cost.bytes;
        elementsLeft -= cost.elements;
        attributesLeft -= cost.attributes;
        return true;
    }

    // The bytes of a text as the saved XML has it (before escaping), counted no further than could
    // still fit: a megabyte-long attribute costs no more to refuse than a short one.
    std::size_t measure (const juce::String& text) const
    {
        return strnlen (text.toRawUTF8(), bytesLeft + 1);
    }

    Cost attributeCost (const juce::Identifier& name, const juce::var& value) const
    {
        return { measure (name.toString()) + measure (value.toString()) + 4, 0, 1 }; // ` name="value"`
    }

    Cost elementCost (const juce::ValueTree& tree) const
    {
        Cost cost { 2 * measure (tree.getType().toString()) + 5, 1, 0 }; // `<type>` and `</type>`
        for (int i = 0; i < tree.getNumProperties(); ++i)
            cost += attributeCost (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));
        for (const auto& child : tree)
            cost += elementCost (child);
        return cost;
    }

private:
    std::size_t bytesLeft = unknownContentBudget, elementsLeft, attributesLeft;
    bool spent = false;

    static std::size_t leftOf (std::size_t limit, std::size_t own) { return limit > own ? limit - own : 0; }
};

// A value with no number would read as 0, the bottom of most ranges, where a missing value gives the
// default; so does a non-finite one. The number itself goes on, so nothing reads the text again.
juce::var playableValue (const juce::var& value, const juce::RangedAudioParameter& param)
{
    if (const auto number = numberIn (value); number && std::isfinite ((float) *number))
        return *number;
    return (double) param.convertFrom0to1 (param.getDefaultValue());
}

juce::ValueTree parameterChild (const juce::ValueTree& child, const juce::RangedAudioParameter& param, Budget& budget)
{
    juce::ValueTree out (paramType());
    for (int i = 0; i < child.getNumProperties(); ++i)
    {
        const auto name = child.getPropertyName (i);
        const auto& value = child.getProperty (name);
        if (name == idKey())
            out.setProperty (name, value, nullptr);
        else if (name == valueKey())
            out.setProperty (name, playableValue (value, param), nullptr);
        else if (budget.take (budget.attributeCost (name, value)))
            out.setProperty (name, value, nullptr);
    }
    return out;
}

// The parameter state binds a parameter to a direct child of any type that carries its id; anything
// else that may be kept is a "PARAM" child with an id, as a newer version's parameter would be.
bool isParameterChild (const juce::ValueTree& child, const juce::AudioProcessorValueTreeState& apvts)
{
    const auto id = child.getProperty (idKey()).toString();
    return id.isNotEmpty() && (apvts.getParameter (id) != nullptr || child.hasType (paramType()));
}
} // namespace

juce::ValueTree restoredSetting (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree setting (apvts.state.getType());
    Budget budget ((std::size_t) apvts.processor.getParameters().size());

    for (int i = 0; i < state.getNumProperties(); ++i)
    {
        const auto name = state.getPropertyName (i);
        const auto& value = state.getProperty (name);
        if (isOwnRootProperty (name) || budget.take (budget.attributeCost (name, value)))
            setting.setProperty (name, value, nullptr);
    }

    // Of the children with one id, the last is the one the parameter state reads; it keeps its place.
    std::map<juce::String, int> last;
    for (int i = 0; i < state.getNumChildren(); ++i)
        if (const auto child = state.getChild (i); isParameterChild (child, apvts))
            last[child.getProperty (idKey()).toString()] = i;

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const auto child = state.getChild (i);
        if (! isParameterChild (child, apvts))
            continue;
        const auto id = child.getProperty (idKey()).toString();
        if (last[id] != i)
            continue;
        if (auto* param = apvts.getParameter (id))
            setting.appendChild (parameterChild (child, *param, budget), nullptr);
        else if (budget.take (budget.elementCost (child)))
            setting.appendChild (child.createCopy(), nullptr);
    }
    return setting;
}
} // namespace orvel
