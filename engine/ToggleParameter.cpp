#include "engine/ToggleParameter.h"
#include "engine/ParameterText.h"
#include <cmath>

namespace norvask
{
ToggleParameter::ToggleParameter (const juce::ParameterID& id, const juce::String& displayName)
    : juce::RangedAudioParameter (id, displayName)
{
}

ToggleParameter::~ToggleParameter() = default;

float ToggleParameter::getValue() const { return value.load(); }

void ToggleParameter::setValue (float newValue)
{
    // A non-finite value from a host or a state falls back to the default instead of reaching the audio.
    const float v = std::isfinite (newValue) ? juce::jlimit (0.0f, 1.0f, newValue) : defaultValue;
    value.exchange (v);
}

float ToggleParameter::getDefaultValue() const { return defaultValue; }

juce::String ToggleParameter::getText (float v, int) const
{
    return v >= 0.5f ? "On" : "Off";
}

float ToggleParameter::getValueForText (const juce::String& text) const
{
    if (text.equalsIgnoreCase ("on"))
        return 1.0f;
    return orvel::paramtext::number (text) >= 0.5f ? 1.0f : 0.0f;
}
} // namespace norvask
