#pragma once
// One in/out row (trim fader, value box, two channel meters, peak text) and per-segment tooltips.
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include "engine/StereoLevel.h"
#include "toolkit/ui/BarMeter.h"
#include "toolkit/ui/ValueControls.h"
#include "toolkit/surface/ValuePanels.h"

namespace norvask::surface
{
struct InOutPanel
{
    // A plain aggregate: the owner adds, lays out and paints around its parts.
    struct Row
    {
        // The level must outlive the row: the meters keep references to its atomics.
        Row (const juce::String& label, norvask::StereoLevel& level);
        ~Row();

        // Binds the fader to a parameter and installs the row's text rule, 0 dB reset and centre-zero travel.
        void attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID);

        // The louder held peak as text: U+2212 for negatives, "+" for 0 and above, minus-inf when silent.
        juce::String getPeakReading() const;

        static juce::String formatFader (double valueDb);
        static juce::String formatPeak (float peakDb);

        juce::String label;
        juce::String peakText; // last reading the owner showed; the owner's alone
        AltReset<norvask::ui::Fader> fader;
        ProValueBox valueBox;
        norvask::ui::BarMeter meterL;
        norvask::ui::BarMeter meterR;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE (Row)
    };
};

// Gives a horizontal segmented control one tooltip per segment, chosen by the mouse's x.
template <typename ControlType>
class SegmentTips : public ControlType, public juce::TooltipClient
{
public:
    template <typename... Args>
    explicit SegmentTips (Args&&... args) : ControlType (std::forward<Args> (args)...) {}
    ~SegmentTips() override = default;

    juce::String getTooltip() override
    {
        const auto local = this->getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
        return tipAt (juce::roundToInt (local.x));
    }

    // The tip for a position in the control's own pixels; segments follow the number of tips.
    juce::String tipAt (int x) const
    {
        const auto width = this->getWidth();
        if (tips.isEmpty() || width <= 0)
            return {};
        const auto index = juce::jlimit (0, tips.size() - 1, (int) (((juce::int64) x * tips.size()) / width));
        return tips[index];
    }

    juce::StringArray tips;
};
} // namespace norvask::surface
