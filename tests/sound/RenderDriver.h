#pragma once
// Renders a buffer the way the command-line renderer does: factory preset, then parameter settings,
// fixed host blocks, the reported latency dropped and a 0.3 s tail kept. Changes (sample position,
// id, value) are made before the block that holds their position, and so are the host's own switches.
#include "engine/PluginProcessor.h"
#include "tools/render/BlockRender.h"
#include "tools/render/TransportPlayHead.h"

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

// What the host does besides setting parameters.
struct Host
{
    double bpm = 0.0; // a transport playing from 0 at this tempo; 0: no play head, PUMP runs free
    std::vector<std::pair<int, int>> bypassed {}; // [from, to): the host calls processBlockBypassed
};

// The processor as the render loop sees it, with the host's bypass in front.
struct HostedProcessor
{
    OrvelAudioProcessor& processor;
    bool bypassed = false;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
    }
};

inline juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, int preset,
                                        const Settings& settings, int blockSize, const Changes& changes = {},
                                        const Host& host = {})
{
    orvel::render::TransportPlayHead playHead (rate, host.bpm);
    OrvelAudioProcessor processor;
    if (host.bpm > 0.0)
        processor.setPlayHead (&playHead);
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
    HostedProcessor hosted { processor };
    return orvel::render::renderInBlocks (hosted, input, blockSize, latency, outLength, [&] (int pos, int n)
    {
        playHead.setPosition (pos);
        for (const auto& [at, id, value] : changes)
            if (at >= pos && at < pos + n)
                set (id, value);
        hosted.bypassed = false;
        for (const auto& [from, to] : host.bypassed)
            hosted.bypassed = hosted.bypassed || (from < pos + n && pos + n <= to);
    });
}
} // namespace orvel::sound
