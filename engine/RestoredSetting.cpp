#include "engine/RestoredSetting.h"
#include <algorithm>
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

bool isOwnRootProperty (const juce::Identifier& name)
{
    static const juce::Identifier own[] { "currentProgram", "linkAnchorBody", "linkAnchorNeck" };
    return std::find (std::begin (own), std::end (own), name) != std::end (own);
}

// Takes content in document order while it fits; once one piece does not, nothing later does either,
// so what is kept is always the first of it.
class Budget
{
public:
    bool take (std::size_t bytes)
    {
        if (spent || bytes > left)
        {
            spent = true;
            return false;
        }
        left -= bytes;
        return true;
    }

    // The bytes of a text as the saved XML has it (before escaping), counted no further than could
    // still fit: a megabyte-long attribute costs no more to refuse than a short one.
    std::size_t measure (const juce::String& text) const
    {
        return strnlen (text.toRawUTF8(), left + 1);
    }

    std::size_t attributeSize (const juce::Identifier& name, const juce::var& value) const
    {
        return measure (name.toString()) + measure (value.toString()) + 4; // ` name="value"`
    }

    std::size_t elementSize (const juce::ValueTree& tree) const
    {
        auto size = 2 * measure (tree.getType().toString()) + 5; // `<type>` and `</type>`
        for (int i = 0; i < tree.getNumProperties(); ++i)
            size += attributeSize (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));
        for (const auto& child : tree)
            size += elementSize (child);
        return size;
    }

private:
    std::size_t left = unknownContentBudget;
    bool spent = false;
};

// A text counts as a number when JUCE's reader finds one at its start ("150Hz" reads as 150; "nan" and
// "inf" too, and those are caught as non-finite). One with none would read as 0, the bottom of most
// ranges, where a missing value gives the default.
bool holdsNumber (const juce::var& value)
{
    if (! value.isString())
        return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
    const auto string = value.toString();
    auto text = string.getCharPointer();
    const auto start = text.findEndOfWhitespace();
    juce::CharacterFunctions::readDoubleValue (text);
    return text != start;
}

juce::var playableValue (const juce::var& value, const juce::RangedAudioParameter& param)
{
    if (holdsNumber (value) && std::isfinite ((float) value))
        return value;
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
        else if (budget.take (budget.attributeSize (name, value)))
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
    Budget budget;

    for (int i = 0; i < state.getNumProperties(); ++i)
    {
        const auto name = state.getPropertyName (i);
        const auto& value = state.getProperty (name);
        if (isOwnRootProperty (name) || budget.take (budget.attributeSize (name, value)))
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
        else if (budget.take (budget.elementSize (child)))
            setting.appendChild (child.createCopy(), nullptr);
    }
    return setting;
}
} // namespace orvel
