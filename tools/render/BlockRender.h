#pragma once
// The render loop of the renderer and the sound tests: fixed host blocks, the input followed by
// silence, and the first `latency` samples dropped so the output lines up with the input.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace orvel::render
{
/** Runs `input` through a prepared processor into `outLength` samples. `beforeBlock (pos, n)` is
    called before each block of n samples starting at host position pos. */
template <typename Processor, typename BeforeBlock>
juce::AudioBuffer<float> renderInBlocks (Processor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                         int latency, int outLength, BeforeBlock&& beforeBlock)
{
    const int channels = input.getNumChannels();
    const int inLength = input.getNumSamples();
    const int total = outLength + latency;
    juce::AudioBuffer<float> result (channels, outLength);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += blockSize)
    {
        const int n = std::min (blockSize, total - pos);
        beforeBlock (pos, n);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < channels; ++ch)
            if (pos < inLength)
                block.copyFrom (ch, 0, input, ch, pos, std::min (n, inLength - pos));
        processor.processBlock (block, midi);
        for (int i = 0; i < n; ++i)
        {
            const int dest = pos + i - latency;
            if (dest >= 0 && dest < outLength)
                for (int ch = 0; ch < channels; ++ch)
                    result.setSample (ch, dest, block.getSample (ch, i));
        }
    }
    return result;
}
} // namespace orvel::render
