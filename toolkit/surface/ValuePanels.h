#pragma once
// Editor-ready value controls: detailed knob face, Alt-click reset, value box with typed entry.
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include <utility>
#include "toolkit/ui/ValueControls.h"

namespace norvask::surface
{
// With Alt held and the slider's double-click return enabled, sets the return value as one
// complete gesture and returns true; otherwise returns false and leaves the slider alone.
bool resetOnAltClick (juce::Slider& slider, const juce::MouseEvent& e);

class ProKnob : public norvask::ui::Knob
{
public:
    explicit ProKnob (juce::Colour accentColour);
    ~ProKnob() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    // Draws the detailed face from the base knob's accent, steps and bipolar settings.
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProKnob)
};

// Adds the Alt-click reset to any slider class.
template <typename SliderType>
class AltReset : public SliderType
{
public:
    template <typename... Args>
    explicit AltReset (Args&&... args) : SliderType (std::forward<Args> (args)...) {}

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (! resetOnAltClick (*this, e))
            juce::Slider::mouseDown (e);
    }
};

// Inset readout with a dimmer unit suffix; double-click opens a numeric type-in field.
class ProValueBox : public norvask::ui::ValueBox,
                    public juce::SettableTooltipClient
{
public:
    ProValueBox (juce::Slider& sliderToShow, juce::String unitSuffix, bool drawInset);
    ~ProValueBox() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    // The slider's text for its value, without a trailing suffix (any letter case).
    juce::String valueText() const;

    void beginTyping();
    void finishTyping (bool commit);

    const juce::String suffix;
    const bool inset;
    bool alignRight = false;   // without inset: flush right instead of flush left
    juce::Colour accent;       // type-in selection and outline

private:
    bool closing = false;      // a finished type-in waits for its field to be removed
    std::unique_ptr<juce::TextEditor> typeIn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProValueBox)
};
} // namespace norvask::surface
