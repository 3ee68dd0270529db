#pragma once
// Segmented choice control bound to a parameter, LED text buttons and the module on/off LED.
#include <juce_audio_processors/juce_audio_processors.h>

namespace norvask::ui
{
class SegmentedControl : public juce::Component
{
public:
    SegmentedControl (juce::RangedAudioParameter& parameter, juce::StringArray labels, juce::Colour accent);
    ~SegmentedControl() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::RangedAudioParameter& parameter;
    juce::StringArray labels;
    juce::Colour accent;
    int selected = 0; // follows the parameter; a click never sets it directly
    bool vertical = false;

private:
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};

class LedButton : public juce::Button
{
public:
    enum class Role { mute = 1, solo = 2, toggle = 3, alert = 4 };

    LedButton (const juce::String& buttonText, Role role, float fontHeight, float cornerRadius, bool showLed);
    ~LedButton() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Colour customColour { 0x00000000 }; // used by the toggle role when not transparent
    bool framed = true;
    bool vertical = false;
    Role role;
    float fontHeight;
    float tracking = 1.4f;
    float cornerRadius;
    bool showLed;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedButton)
};

// A module's on/off LED: its toggle state is the module's bypass, so it is lit while the module runs.
class ModuleLed : public juce::Button
{
public:
    ModuleLed();
    ~ModuleLed() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleLed)
};
} // namespace norvask::ui
