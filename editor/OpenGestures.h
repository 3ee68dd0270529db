#pragma once
// Keeps track of which bound sliders are mid-drag. JUCE's slider sends no drag end when it is destroyed,
// so an editor closed during a drag would leave the host's gesture open; some hosts then ignore
// automation of that parameter. The editor closes them before its attachments go.
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace orvel
{
class OpenGestures
{
public:
    // Uses the slider's onDragStart and onDragEnd; the attachment keeps its own listener.
    void track (juce::Slider& slider, juce::RangedAudioParameter* parameter);

    // Ends the host gesture of every tracked drag still open and detaches from the sliders.
    void closeAll();

    int numOpen() const;

private:
    struct Entry
    {
        juce::Slider* slider = nullptr;
        juce::RangedAudioParameter* parameter = nullptr;
        bool open = false;
    };
    std::vector<Entry> entries;
};
} // namespace orvel
