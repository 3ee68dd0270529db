#pragma once
// Gain-reduction column of SQUEEZE / CRUSH: a bar hanging from the top (7 pixels per dB, full at
// 12 dB) with the reduction as a number below, following the processor's reading at 30 Hz.
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

namespace orvel::gui
{
class GrColumn : public juce::Component,
                 public juce::SettableTooltipClient,
                 public juce::Timer
{
public:
    GrColumn (const std::atomic<float>& reading, juce::Colour colour);
    ~GrColumn() override;

    void paint (juce::Graphics&) override;
    // Public so a test can step the ballistics without waiting for the timer.
    void timerCallback() override;

    // The read-out: "0.0", or the reduction with a leading U+2212.
    juce::String numberText() const;

    const std::atomic<float>* source;
    juce::Colour colour;
    float shown = 0.0f;   // displayed reduction in dB, 0 or above

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrColumn)
};
} // namespace orvel::gui
