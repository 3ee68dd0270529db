/*
 * An on/off setting kept as one atomic float, so that host, editor and audio threads can share it
 * without a data race. Its range is 0..1, which makes plain and normalised values the same number.
 */
#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>

namespace norvask
{
// House on/off parameter: continuous 0..1 for the host, "On" from 0.5 upward.
class ToggleParameter : public juce::RangedAudioParameter
{
public:
    ToggleParameter (const juce::ParameterID& id, const juce::String& displayName);
    ~ToggleParameter() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    const juce::NormalisableRange<float> range { 0.0f, 1.0f };
    // The only mutable state: range and default are const, so they need no synchronisation.
    std::atomic<float> value { 0.0f };
    const float defaultValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleParameter)
};
} // namespace norvask
