/*
 * Synthesizes a plucked bass line from a fixed note table. Each note sums decaying harmonics into
 * channel 0, overlapping the next note slightly, and the finished channel is copied to the others.
 * The buffer needs at least one channel.
 */
#include "BassLine.h"
#include <cmath>

namespace orvel::render
{
namespace
{
    struct Note
    {
        double midi;
        double beats;
    };

    // Two bars at 110 BPM, a simple root-fifth-octave figure in E.
    constexpr Note kPattern[] = {
        { 28, 1.0 }, { 28, 0.5 }, { 35, 0.5 }, { 40, 0.5 }, { 28, 0.5 }, { 31, 1.0 },
        { 33, 1.0 }, { 33, 0.5 }, { 40, 0.5 }, { 35, 0.5 }, { 33, 0.5 }, { 26, 0.75 }, { 28, 0.25 },
    };
    constexpr int kRepeats = 2;
}

juce::AudioBuffer<float> makeBassLine (double sampleRate, int numChannels)
{
    double beats = 0.0;
    for (const auto& n : kPattern)
        beats += n.beats;
    const double secondsPerBeat = 60.0 / bassLineBpm;
    // Eight beats played twice at 110 BPM last about 8.73 s; the extra half second leaves room for
    // the final release.
    const int total = (int) std::ceil ((beats * kRepeats * secondsPerBeat + 0.5) * sampleRate);

    juce::AudioBuffer<float> buffer (numChannels, total);
    buffer.clear();
    auto* out = buffer.getWritePointer (0);

    int start = 0;
    for (int r = 0; r < kRepeats; ++r)
    {
        for (const auto& n : kPattern)
        {
            // MIDI note 69 is 440 Hz and 12 notes make an octave, so note 28 is about 41.2 Hz.
            const double f0 = 440.0 * std::pow (2.0, (n.midi - 69.0) / 12.0);
            const int length = (int) (n.beats * secondsPerBeat * sampleRate);
            // Rings 50 ms into the next note, hence the += below, but never past the buffer.
            const int ring = std::min (total - start, length + (int) (0.05 * sampleRate));
            double phase = 0.0;
            for (int i = 0; i < ring; ++i)
            {
                const double t = i / sampleRate;
                // Plucked string: quick attack, exponential decay, upper harmonics fading faster; short release after note-off.
                const double attack = std::min (1.0, t / 0.004);
                const double release = i < length ? 1.0 : std::exp (-(i - length) / (0.012 * sampleRate));
                double s = 0.0;
                for (int h = 1; h <= 12; ++h)
                {
                    // Higher harmonics decay faster: the rate is 2.4 per second for the first and
                    // 12.3 for the twelfth.
                    const double brightness = std::exp (-t * (1.5 + 0.9 * h));
                    s += std::sin (phase * h) * brightness / h;
                }
                out[start + i] += (float) (0.45 * attack * release * std::exp (-t * 1.2) * s);
                phase += 2.0 * juce::MathConstants<double>::pi * f0 / sampleRate;
            }
            start += length;
        }
    }

    for (int ch = 1; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, total);
    return buffer;
}
} // namespace orvel::render
