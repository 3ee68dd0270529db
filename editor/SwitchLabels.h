#pragma once
#include "engine/ParameterIds.h"
#include <juce_core/juce_core.h>

// The labels the editor's switches show for a choice parameter's items, in item order; empty for a
// parameter without a switch. The renderer takes them as values too, so what a user reads on the editor works there.
namespace orvel
{
inline juce::StringArray switchLabels (const juce::String& parameterId)
{
    if (parameterId == ids::ompfFocus)
        return { "45 Hz", "90 Hz" };
    if (parameterId == ids::pumSync)
        return { "1/4", "1/8", "1/16" };
    if (parameterId == ids::gritColor)
        return { "TAPE", "TUBE", "DRIVE" };
    return {};
}
} // namespace orvel
