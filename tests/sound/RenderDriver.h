#pragma once
// Renders a buffer the way the command-line renderer does: factory preset, then parameter settings,
// fixed host blocks, the reported latency dropped and a 0.3 s tail kept. Changes (sample position,
// id, value) are made before the block that holds their position.
#include "engine/PluginProcessor.h"
#include "tools/render/BlockRender.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orvel::sound
{
using Settings = std::vector<std::pair<std::string, float>>;
using Changes = std::vector<std::tuple<int, std::string, float>>;

inline juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, int preset,
                                        const Settings& settings, int blockSize, const Changes& changes = {})
{
    OrvelAudioProcessor processor;
    const int channels = input.getNumChannels();
    const auto layoutSet = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (layoutSet);
    layout.outputBuses.add (layoutSet);
    processor.setBusesLayout (layout);
    if (preset >= 0)
        processor.setCurrentProgram (preset);
    auto set = [&processor] (const std::string& id, float value)
    {
        auto* p = processor.apvts.getParameter (id);
        if (p == nullptr)
            throw std::invalid_argument ("no parameter " + id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    };
    for (const auto& [id, value] : settings)
        set (id, value);

    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const int latency = processor.getLatencySamples();
    const int outLength = input.getNumSamples() + (int) std::ceil (processor.getTailLengthSeconds() * rate);
    return orvel::render::renderInBlocks (processor, input, blockSize, latency, outLength, [&] (int pos, int n)
    {
        for (const auto& [at, id, value] : changes)
            if (at >= pos && at < pos + n)
                set (id, value);
    });
}
} // namespace orvel::sound
