#include "engine/RestoredSetting.h"
#include "engine/ParameterIds.h"
#include "engine/StateNumber.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>

namespace orvel
{
namespace
{
const juce::Identifier& paramType() { static const juce::Identifier id ("PARAM"); return id; }
const juce::Identifier& valueKey() { static const juce::Identifier id ("value"); return id; }

constexpr std::array<const char*, 3> ownRootProperties { "currentProgram", "linkAnchorBody", "linkAnchorNeck" };

bool isOwnRootProperty (const juce::String& name)
{
    return std::any_of (ownRootProperties.begin(), ownRootProperties.end(), [&] (const char* own) { return name == own; });
}

bool isParameterId (const juce::String& id)
{
    return std::any_of (std::begin (ids::all), std::end (ids::all), [&] (const char* known) { return id == known; });
}

// Every save we write reads back: our own content is under 4 kB of text, and JUCE's writer escapes the
// kept unknown content to at most six times its bytes (`"` as `&quot;`).
static_assert (unknownContentBudget + (4u << 10) <= StateDocumentLimits::textBytes);
static_assert (6 * unknownContentBudget + (4u << 10) <= StateDocumentLimits::wholeStateBytes);

// A number in a state's text; NaN, which every reader of it takes as missing, where there is none.
double numberOrNaN (const juce::String& text)
{
    return leadingNumber (text.toRawUTF8()).value_or (std::numeric_limits<double>::quiet_NaN());
}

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
          attributesLeft (leftOf (StateDocumentLimits::attributes, ownRootProperties.size() + 2 * parameters))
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
    // still fit.
    std::size_t measure (const juce::String& text) const
    {
        return strnlen (text.toRawUTF8(), bytesLeft + 1);
    }

    Cost attributeCost (const juce::String& name, const juce::String& value) const
    {
        return { measure (name) + measure (value) + 4, 0, 1 }; // ` name="value"`
    }

    Cost elementCost (const StateElement& element) const
    {
        Cost cost { 2 * measure (element.name) + 5, 1, 0 }; // `<type>` and `</type>`
        for (const auto& [name, value] : element.attributes)
            cost += attributeCost (name, value);
        for (const auto& child : element.children)
            cost += elementCost (child);
        return cost;
    }

private:
    std::size_t bytesLeft = unknownContentBudget, elementsLeft, attributesLeft;
    bool spent = false;

    static std::size_t leftOf (std::size_t limit, std::size_t own) { return limit > own ? limit - own : 0; }
};

// Unknown content that is kept, as a tree: only now do its names become identifiers.
juce::ValueTree treeOf (const StateElement& element)
{
    juce::ValueTree tree { juce::Identifier (element.name) };
    for (const auto& [name, value] : element.attributes)
        tree.setProperty (juce::Identifier (name), value, nullptr);
    for (const auto& child : element.children)
        tree.appendChild (treeOf (child), nullptr);
    return tree;
}

juce::ValueTree parameterChild (const StateElement& child, Budget& budget)
{
    juce::ValueTree out (paramType());
    for (const auto& [name, value] : child.attributes)
    {
        if (name == "id")
            out.setProperty ("id", value, nullptr);
        else if (name == "value")
            out.setProperty (valueKey(), numberOrNaN (value), nullptr);
        else if (budget.take (budget.attributeCost (name, value)))
            out.setProperty (juce::Identifier (name), value, nullptr);
    }
    return out;
}

// The parameter state binds a parameter to a direct child of any type that carries its id; anything
// else that may be kept is a "PARAM" child with an id, as a newer version's parameter would be.
const juce::String* parameterIdOf (const StateElement& child)
{
    const auto* id = child.attribute ("id");
    return id != nullptr && id->isNotEmpty() && (isParameterId (*id) || child.name == "PARAM") ? id : nullptr;
}

// A value with no number would read as 0, the bottom of most ranges, where a missing value gives the
// default; so does a non-finite one.
juce::var playableValue (const juce::var& value, const juce::RangedAudioParameter& param)
{
    if (const auto number = numberIn (value); number && std::isfinite ((float) *number))
        return *number;
    return (double) param.convertFrom0to1 (param.getDefaultValue());
}
} // namespace

juce::ValueTree keptState (const StateElement& document, const juce::Identifier& type)
{
    juce::ValueTree kept (type);
    Budget budget ((std::size_t) ids::count);

    // Our own attributes are read as numbers and kept as nothing else: the save writes them from those.
    for (const auto& [name, value] : document.attributes)
        if (isOwnRootProperty (name))
            kept.setProperty (juce::Identifier (name), numberOrNaN (value), nullptr);
        else if (budget.take (budget.attributeCost (name, value)))
            kept.setProperty (juce::Identifier (name), value, nullptr);

    // Of the children with one id, the last is the one the parameter state reads; it keeps its place.
    std::map<juce::String, std::size_t> last;
    for (std::size_t i = 0; i < document.children.size(); ++i)
        if (const auto* id = parameterIdOf (document.children[i]))
            last[*id] = i;

    for (std::size_t i = 0; i < document.children.size(); ++i)
    {
        const auto& child = document.children[i];
        const auto* id = parameterIdOf (child);
        if (id == nullptr || last[*id] != i)
            continue;
        if (isParameterId (*id))
            kept.appendChild (parameterChild (child, budget), nullptr);
        else if (budget.take (budget.elementCost (child)))
            kept.appendChild (treeOf (child), nullptr);
    }
    return kept;
}

juce::ValueTree restoredSetting (const juce::ValueTree& state, const juce::AudioProcessorValueTreeState& apvts)
{
    juce::ValueTree setting (apvts.state.getType());
    setting.copyPropertiesAndChildrenFrom (state, nullptr);
    for (auto child : setting)
        if (auto* param = apvts.getParameter (child.getProperty ("id").toString()); param != nullptr && child.hasProperty (valueKey()))
            child.setProperty (valueKey(), playableValue (child.getProperty (valueKey()), *param), nullptr);
    return setting;
}
} // namespace orvel
