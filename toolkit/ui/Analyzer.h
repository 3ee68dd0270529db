#pragma once
// Spectrum display over single-writer sample rings, with an optional response curve, nodes and crossover marker.
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <functional>
#include <vector>
#include "engine/AnalyzerRing.h"
#include "toolkit/Palette.h"

namespace norvask::ui
{
class Analyzer : public juce::Component, private juce::Timer
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder; // 16384
    static constexpr int numBins = fftSize / 2;   // 8192 displayed bins
    static constexpr float floorDb = -110.0f;

    struct Trace
    {
        const norvask::AnalyzerRing* ring = nullptr;
        juce::Colour colour;
        std::function<bool()> visible;
    };

    struct Curve
    {
        std::function<float (float)> gainDb;
        std::function<juce::Colour (float)> colourAt;
        juce::Colour colour = norvask::text;
        float rangeDb = 24.0f;
        bool fill = true;
    };

    struct Node
    {
        juce::Slider* freq = nullptr;
        juce::Slider* gain = nullptr;
        juce::Colour colour;
        juce::String label;
        std::function<bool()> enabled;
        std::function<float (float)> valueToHz, hzToValue, valueToDb, dbToValue;
    };

    explicit Analyzer (std::function<double()> sampleRateSource);
    ~Analyzer() override;

    void addTrace (Trace trace);
    void dragNodeTo (juce::Point<float> position, float width, float plotHeight);

    // The smoothed bin levels (dB) of one trace, for owners that want to read them.
    const std::vector<float>& display (size_t traceIndex) const { return displays[traceIndex]; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    // Public so an owner (or a test) can run an analysis step without waiting for the timer.
    void timerCallback() override;

    // Logarithmic axis shared with overlays drawn above the display.
    static float xForFrequency (float hz, float width);
    static float frequencyForX (float x, float width);

    std::function<double()> sampleRateSource;
    juce::Slider* crossover = nullptr;
    std::vector<Trace> traces;
    std::vector<std::vector<float>> displays;
    Curve curve;
    std::vector<Node> nodes;
    int dragging = -1;

private:
    float levelY (float db, float plotHeight) const;
    float gainY (float db, float plotHeight) const;
    juce::Point<float> nodePoint (const Node&, float width, float plotHeight) const;
    void jumpCrossover (float x, float width);

    juce::dsp::FFT fft { fftOrder };
    juce::Array<float> window;
    std::vector<float> fftData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Analyzer)
};
} // namespace norvask::ui
