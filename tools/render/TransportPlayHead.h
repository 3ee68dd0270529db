#pragma once
// The transport a host would give: playing from position 0 at a fixed tempo in 4/4, so PUMP locks to the bar.
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace orvel::render
{
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    TransportPlayHead (double sampleRate, double bpm) : rate (sampleRate), tempo (bpm) {}

    void setPosition (juce::int64 samples) { position = samples; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        const double seconds = (double) position / rate;
        const double ppq = seconds * tempo / 60.0;
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (position);
        info.setTimeInSeconds (seconds);
        info.setPpqPosition (ppq);
        info.setPpqPositionOfLastBarStart (4.0 * std::floor (ppq / 4.0));
        info.setIsPlaying (true);
        return info;
    }

private:
    double rate, tempo;
    juce::int64 position = 0;
};
} // namespace orvel::render
