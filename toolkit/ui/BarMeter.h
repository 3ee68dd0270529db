#pragma once
// Horizontal level bar over two atomic readings, -60..+6 dB, with a falling peak tick.
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>

namespace norvask::ui
{
class BarMeter : public juce::Component, private juce::Timer
{
public:
    // Both atomics are owned elsewhere and must outlive the meter.
    BarMeter (std::atomic<float>& level, std::atomic<float>& peak);
    ~BarMeter() override;

    void paint (juce::Graphics&) override;
    // Public so an owner (or a test) can run a meter tick without waiting for the timer.
    void timerCallback() override;

    // Linear reading to dB with a floor of -100; zero, negative or NaN readings sit on the floor.
    static float toDb (float linear) noexcept;
    // Fraction of the width where a dB value sits, clamped to 0..1.
    static float positionOf (float db) noexcept;

    bool consumePeak = false;
    std::atomic<float>& level;
    std::atomic<float>& peak;
    float levelDb = -100.0f;
    float peakDb = -100.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarMeter)
};
} // namespace norvask::ui
