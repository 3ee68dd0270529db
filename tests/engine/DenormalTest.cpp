// The tail of a note decays through the subnormal range, where an x86 core without flush-to-zero slows
// down many times over: the processor must keep such values out of its signals itself, whatever the host's
// thread has set. Shown by the values, not by timing.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <cmath>
#include <vector>

namespace
{
using orvel::test::Host;

bool subnormal (float v) { return std::fpclassify (v) == FP_SUBNORMAL; }

struct TailCase
{
    const char* what;
    std::vector<std::pair<const char*, float>> settings;
};

// The filter states are the processor's own; the band signals inside the chain show through the analyzer
// feeds, one sample of each band per host sample.
TEST (Denormals, ALoudNoteDecaysToSilenceWithoutSubnormalSignals)
{
    const TailCase cases[] = {
        { "defaults", {} },
        { "everything engaged",
          { { "squeeze", 8.0f }, { "ompf", 7.0f }, { "pum", 60.0f }, { "crushIn", 8.0f }, { "gritDrive", 9.0f },
            { "gritColor", 1.0f }, { "mix", 40.0f }, { "bodyMono", 1.0f }, { "lowCut", 45.0f }, { "bodyTone", 4.0f },
            { "neckTone", -3.0f } } },
    };
    const double rate = 48000.0;
    const int block = 256, note = (int) (0.5 * rate), silence = (int) (20.0 * rate);

    // A host's audio thread runs with the C defaults: subnormals kept, not flushed.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (false);
    ASSERT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Host h (rate, 2, block);
        for (const auto& [id, v] : c.settings)
            h.set (id, v);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> band ((size_t) block);
        int subnormals = 0, firstAt = -1, bandSubnormals = 0;
        for (int pos = 0; pos < note + silence; pos += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const int t = pos + i;
                    const double w = 2.0 * juce::MathConstants<double>::pi * 55.0 * t / rate;
                    buffer.setSample (ch, i, t < note ? (float) (0.6 * std::sin (w) + 0.3 * std::sin (3.0 * w + ch)) : 0.0f);
                }
            h.processor.processBlock (buffer, midi);
            ASSERT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled()) << "the host thread's flags were left changed";
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    if (subnormal (v) && subnormals++ == 0)
                        firstAt = pos + i;
                }
            for (const auto* ring : { &h.processor.bodyRing, &h.processor.neckRing })
            {
                ring->copyLatest (band.data(), block);
                for (float v : band)
                    bandSubnormals += subnormal (v) ? 1 : 0;
            }
        }
        EXPECT_EQ (subnormals, 0) << "output, first at " << firstAt / rate << " s";
        EXPECT_EQ (bandSubnormals, 0) << "inside the bands";
    }
}
} // namespace
