#include "engine/PluginProcessor.h"

void OrvelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void OrvelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (apvts.state.getType()))
            apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::ValueTree OrvelAudioProcessor::stateWithExtras() { return apvts.copyState(); }

void OrvelAudioProcessor::applyState (const juce::ValueTree& state) { apvts.replaceState (state); }
