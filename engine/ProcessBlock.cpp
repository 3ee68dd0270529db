#include "engine/PluginProcessor.h"

void OrvelAudioProcessor::prepareToPlay (double rate, int)
{
    sampleRate.store (rate);
    numChannels = getTotalNumOutputChannels() >= 2 ? 2 : 1;
    resetPending.exchange (true);
}

// Pass-through until the two-band chain is wired in.
void OrvelAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
}
