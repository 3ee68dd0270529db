#pragma once
// Value controls that show and edit one juce::Slider value: knob, value box, fader.
// None of them knows a parameter; a slider attachment carries edits to one.
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace norvask::ui
{
// Arc stroked twice: a wide halo at alpha 0x33, then the line itself. Angles clockwise from 12 o'clock.
void glowArc (juce::Graphics& g, juce::Point<float> centre, float radius, float fromRadians, float toRadians,
              float thickness, juce::Colour colour);

// Rotary, vertical drag (190 px across the range), no text box.
class Knob : public juce::Slider
{
public:
    explicit Knob (juce::Colour accentColour);
    ~Knob() override = default;

    void paint (juce::Graphics&) override;

    juce::Colour accent;
    bool showGrRing = false;
    int steps = 0;          // detent positions; below 2 the scale is continuous
    bool bipolar = false;   // value arc starts at 12 o'clock
    float grDb = 0.0f;      // positive dB of reduction; 18 dB fills the ring

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Numeric readout that edits the given slider by vertical drag (190 px per range, 760 with Shift),
// each press being one drag (gesture) on the slider.
class ValueBox : public juce::Component,
                 private juce::Slider::Listener
{
public:
    explicit ValueBox (juce::Slider& sliderToEdit);
    ~ValueBox() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::Slider& slider;   // not owned; must outlive the box
    bool boxed = true;
    juce::Justification justification { juce::Justification::centred };

private:
    void sliderValueChanged (juce::Slider*) override;

    double valueAtDown = 0.0;
    std::unique_ptr<juce::Slider::ScopedDragNotification> drag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueBox)
};

// Horizontal slider with its own slot and thumb. With centreZero on an asymmetric range
// that spans 0, the middle of the travel is 0 and each half is linear in its own scale.
class Fader : public juce::Slider
{
public:
    Fader (juce::Colour fillColour, juce::Array<float> scaleMarks);
    ~Fader() override = default;

    void paint (juce::Graphics&) override;
    double proportionOfLengthToValue (double proportion) override;
    double valueToProportionOfLength (double value) override;

    bool centreZero = false;
    juce::Colour colour;
    juce::Array<float> marks;   // value units, drawn in order

private:
    bool usesCentreZero() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fader)
};
} // namespace norvask::ui
