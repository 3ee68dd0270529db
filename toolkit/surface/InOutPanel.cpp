/*
 * Builds one row of a level panel: a fader with its value box, left and right meters, and the text
 * for both readings. Constructing a Row readies the meters, and attach() then binds the fader to a
 * parameter and installs the text format.
 */
#include "InOutPanel.h"
#include "toolkit/Palette.h"

namespace norvask::surface
{
namespace
{
const juce::String minusSign = juce::String::charToString ((juce::juce_wchar) 0x2212);

// "+0.0", "-0.0" and "−0.0" lose their sign.
juce::String dropSignOfZero (const juce::String& t)
{
    // Accepts both the ASCII hyphen and the Unicode minus. "-0.0" becomes "0.0", while "+0.3"
    // keeps its sign because of the 3.
    const auto signed_ = t.startsWithChar ('+') || t.startsWithChar ('-') || t.startsWithChar ((juce::juce_wchar) 0x2212);
    const auto allZero = t.containsChar ('0') && ! t.containsAnyOf ("123456789");
    return signed_ && allZero ? t.substring (1) : t;
}
} // namespace

InOutPanel::Row::Row (const juce::String& rowLabel, norvask::StereoLevel& level)
    : label (rowLabel),
      fader (norvask::amber, juce::Array<float>()),
      valueBox (fader, "dB", false),
      meterL (level.rmsL, level.peakL),
      meterR (level.rmsR, level.peakR)
{
    valueBox.alignRight = true;
    valueBox.repaint();

    // From now on each meter tick takes the writer's running maximum afresh.
    meterL.consumePeak = true;
    level.peakL.exchange (0.0f);
    meterR.consumePeak = true;
    level.peakR.exchange (0.0f);
}

InOutPanel::Row::~Row()
{
    // The attachment refers to the fader, so it has to go first.
    attachment.reset();
}

void InOutPanel::Row::attach (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID)
{
    // An unknown ID leaves the fader unbound (the attachment then has nothing to follow).
    if (state.getParameter (parameterID) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, fader);
    else
        attachment.reset();

    // Set after the attachment, whose constructor installs its own text function on the slider.
    fader.textFromValueFunction = [] (double v) { return formatFader (v); };
    fader.updateText();
    fader.setDoubleClickReturnValue (true, 0.0);
    fader.centreZero = true;
    fader.repaint();
}

juce::String InOutPanel::Row::formatFader (double v)
{
    // Rounding to one decimal can leave a signed zero: -0.04 gives "-0.0", which is then trimmed.
    const auto t = v > 0.05 ? "+" + juce::String (v, 1) : juce::String (v, 1);
    return dropSignOfZero (t);
}

juce::String InOutPanel::Row::formatPeak (float p)
{
    if (p <= -99.0f)
        return minusSign + "inf";
    return dropSignOfZero ((p >= 0.0f ? juce::String ("+") : minusSign) + juce::String (std::abs (p), 1));
}

juce::String InOutPanel::Row::getPeakReading() const
{
    // The louder channel decides the reading.
    return formatPeak (std::max (meterL.peakDb, meterR.peakDb));
}
} // namespace norvask::surface
