#pragma once
// Strip across the top of an editor: logo, title, preset selector, A/B, help and power.
// It only reports clicks; the owner writes the preset name and toggle states back.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace norvask::surface
{
class ProTopBar : public juce::Component
{
public:
    class BarButton : public juce::Button
    {
    public:
        enum class Kind { text = 0, help = 1, arrow = 2, preset = 3, power = 4 };

        BarButton (const juce::String& buttonText, Kind kind);
        ~BarButton() override;

        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

        const Kind kind;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarButton)
    };

    ProTopBar (const juce::String& title, const juce::String& subtitle);
    ~ProTopBar() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onPrev, onNext, onPresetMenu, onHelp;
    std::function<void (int)> onCompare;  // 0 for A, 1 for B
    std::function<void (bool)> onPower;   // the power button's new toggle state

    bool showWordmark = false;
    juce::String title, subtitle;
    float logoX = 16.0f;
    float titleX = 56.0f;
    bool showSubtitle = true;

    BarButton prevButton { juce::String::fromUTF8 ("\xe2\x80\xb9"), BarButton::Kind::arrow };
    BarButton presetButton { "Init", BarButton::Kind::preset };
    BarButton nextButton { juce::String::fromUTF8 ("\xe2\x80\xba"), BarButton::Kind::arrow };
    BarButton aButton { "A", BarButton::Kind::text };
    BarButton bButton { "B", BarButton::Kind::text };
    BarButton helpButton { "?", BarButton::Kind::help };
    BarButton powerButton { "PWR", BarButton::Kind::power };

    juce::Rectangle<int> presetArea;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProTopBar)
};
} // namespace norvask::surface
