#pragma once
#include <juce_core/juce_core.h>

namespace norvask
{
// Linear range with interval 0 (continuous to a host) whose values still snap to a decimal grid.
// A non-finite value snaps to nonFiniteValue (clamped into the range), so a NaN never becomes a parameter value.
juce::NormalisableRange<float> decimalRange (float start, float end, int decimals, float nonFiniteValue = 0.0f);
} // namespace norvask
