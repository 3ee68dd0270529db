#pragma once
// Transparent layer over the analyzer: the crossover and LOW CUT handles to drag, the two tone
// tilts, the low-cut slope and their labels, on the analyzer's log axis (20 Hz to 20 kHz).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class OrvelAudioProcessor;

namespace orvel::gui
{
class CrossoverOverlay : public juce::Component,
                         public juce::TooltipClient
{
public:
    explicit CrossoverOverlay (OrvelAudioProcessor& processorToUse);
    // Ends a drag's gesture if the overlay goes away while the button is still down.
    ~CrossoverOverlay() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::String getTooltip() override;

    // The low-cut handle, or (when on) the area under its drawn slope.
    bool isOnLowCutHandle (juce::Point<float> p) const;
    // Repaints only when a drawn value changed at two decimals.
    void refresh();

    // Pixel centre of a frequency, and the frequency at an x, on the analyzer's axis.
    float xForHz (float hz) const;
    float hzForX (float x, float width) const;
    float crossoverHz() const;
    // The low cut the engine applies (limited to half the crossover); 0 when off.
    float effectiveLowCut() const;
    juce::Point<float> lowCutHandle() const;

    OrvelAudioProcessor& processor;
    juce::RangedAudioParameter* xoverParam = nullptr;
    juce::RangedAudioParameter* lowCutParam = nullptr;
    juce::RangedAudioParameter* bodyToneParam = nullptr;
    juce::RangedAudioParameter* neckToneParam = nullptr;
    float curveY = 126.0f;
    juce::String stateKey;
    juce::RangedAudioParameter* dragParam = nullptr;
    bool hoverLowCut = false;
    float grabX = 0.0f;
    juce::String crossoverTip;
    juce::String lowCutTip;

private:
    float lineZ() const { return 0.4f * curveY; }
    float lowCutY (float hz, float e) const;
    void setPlain (juce::RangedAudioParameter& param, float plain);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossoverOverlay)
};
} // namespace orvel::gui
