#pragma once
// Drives an OrvelAudioProcessor as a host would: layout, prepare, parameters and blocks of audio.
#include "engine/PluginProcessor.h"

#include <cmath>
#include <utility>
#include <vector>

namespace orvel::test
{
using Signal = std::vector<std::vector<float>>; // [channel][sample]

inline Signal makeSignal (int channels, int length, double rate, double freq, float amp = 0.5f)
{
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            s[(size_t) ch][(size_t) i] = amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate + 0.3 * ch);
    return s;
}

inline Signal constant (int channels, int length, float v)
{
    return Signal ((size_t) channels, std::vector<float> ((size_t) length, v));
}

struct Host
{
    OrvelAudioProcessor processor;
    double rate = 48000.0;
    int channels = 2;

    explicit Host (double sampleRate = 48000.0, int numChannels = 2, int maxBlock = 512)
        : rate (sampleRate), channels (numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    void set (const char* id, float plain)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    // Runs the signal through in host blocks of the given size and returns the output; hostBypassed runs
    // the blocks as a host's own bypass does (processBlockBypassed).
    Signal run (const Signal& in, int blockSize, bool hostBypassed = false)
    {
        Signal out = in;
        const int length = (int) in[0].size();
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < length; pos += blockSize)
        {
            const int n = std::min (blockSize, length - pos);
            buffer.setSize (channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, in[(size_t) ch].data() + pos, n);
            if (hostBypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].data() + pos);
        }
        return out;
    }
};

// The signal before and from the sample index, for changing a setting between two runs.
inline std::pair<Signal, Signal> splitAt (const Signal& s, int at)
{
    Signal first (s.size()), second (s.size());
    for (size_t ch = 0; ch < s.size(); ++ch)
    {
        first[ch].assign (s[ch].begin(), s[ch].begin() + at);
        second[ch].assign (s[ch].begin() + at, s[ch].end());
    }
    return { first, second };
}

inline double maxAbsDiff (const Signal& a, const Signal& b, int from = 0)
{
    double d = 0.0;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = (size_t) from; i < a[ch].size(); ++i)
            d = std::max (d, (double) std::abs (a[ch][i] - b[ch][i]));
    return d;
}

inline double rmsOf (const std::vector<float>& x, int from = 0, int to = -1)
{
    if (to < 0)
        to = (int) x.size();
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += (double) x[(size_t) i] * x[(size_t) i];
    return to > from ? std::sqrt (s / (to - from)) : 0.0;
}

// Amplitude of `freq` over the last `len` samples of channel 0.
inline double toneAmplitude (const Signal& s, double freq, double rate, int len)
{
    const auto& x = s[0];
    const int from = (int) x.size() - len;
    double re = 0.0, im = 0.0;
    for (int i = from; i < (int) x.size(); ++i)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * freq * i / rate;
        re += x[(size_t) i] * std::cos (w);
        im += x[(size_t) i] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / len;
}

inline bool allFinite (const Signal& s)
{
    for (const auto& ch : s)
        for (float v : ch)
            if (! std::isfinite (v))
                return false;
    return true;
}
// A host transport that plays from a start position at a fixed tempo; the test moves `ppq` on with each block.
struct PlayingTransport : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0, rate = 48000.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};
} // namespace orvel::test
