#pragma once
// The render loop of the renderer and the sound tests: fixed host blocks, the input followed by
// silence, and the first `latency` samples dropped so the output lines up with the input.
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace orvel::render
{
/** Streams an input of unknown length through a prepared processor, one host block at a time, into
    the input's length plus `tail` samples of output. Buffers are sized from the block size alone.
    - `pull (buffer, n)` fills the start of `buffer` with up to n input frames and returns how many;
      fewer than n means the input has ended; a negative count stops the render.
    - `push (block, start, count)` takes `count` output frames of `block` from `start`; false stops it.
    - `beforeBlock (pos, n)` is called before each block of n samples starting at host position pos.
    Returns false when pull or push stopped the render. */
template <typename Processor, typename Pull, typename Push, typename BeforeBlock>
bool streamInBlocks (Processor& processor, int channels, int blockSize, int latency, juce::int64 tail, Pull&& pull,
                     Push&& push, BeforeBlock&& beforeBlock)
{
    juce::AudioBuffer<float> incoming (channels, blockSize);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    juce::int64 inLength = -1; // known once the input ends
    for (juce::int64 pos = 0; inLength < 0 || pos < inLength + tail + latency; pos += blockSize)
    {
        // A block's worth of input tells whether the input ends within it, and so how long the block is.
        int got = 0;
        if (inLength < 0)
        {
            got = pull (incoming, blockSize);
            if (got < 0)
                return false;
            if (got < blockSize)
                inLength = pos + got;
        }
        const int n = inLength < 0 ? blockSize : (int) std::min<juce::int64> (blockSize, inLength + tail + latency - pos);
        if (n <= 0)
            break; // the input ended on a block boundary with nothing after it
        beforeBlock (pos, n);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < channels; ++ch)
            if (got > 0)
                block.copyFrom (ch, 0, incoming, ch, 0, std::min (n, got));
        processor.processBlock (block, midi);
        const auto skip = (int) std::clamp<juce::int64> (latency - pos, 0, n);
        if (skip < n && ! push (block, skip, n - skip))
            return false;
    }
    return true;
}

/** Runs `input` through a prepared processor into `outLength` samples. `beforeBlock (pos, n)` is
    called before each block of n samples starting at host position pos. */
template <typename Processor, typename BeforeBlock>
juce::AudioBuffer<float> renderInBlocks (Processor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                         int latency, int outLength, BeforeBlock&& beforeBlock)
{
    const int channels = input.getNumChannels();
    juce::AudioBuffer<float> result (channels, outLength);
    int read = 0, written = 0;
    streamInBlocks (
        processor, channels, blockSize, latency, outLength - input.getNumSamples(),
        [&] (juce::AudioBuffer<float>& into, int n)
        {
            const int got = std::min (n, input.getNumSamples() - read);
            for (int ch = 0; ch < channels; ++ch)
                into.copyFrom (ch, 0, input, ch, read, got);
            read += got;
            return got;
        },
        [&] (const juce::AudioBuffer<float>& block, int start, int count)
        {
            for (int ch = 0; ch < channels; ++ch)
                result.copyFrom (ch, written, block, ch, start, count);
            written += count;
            return true;
        },
        [&] (juce::int64 pos, int n) { beforeBlock ((int) pos, n); });
    return result;
}
} // namespace orvel::render
