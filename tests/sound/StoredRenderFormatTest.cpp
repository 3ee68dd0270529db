// The storage itself: what comes back from a written render is within 2^-23 of that render's peak,
// whatever the peak, including one that is exactly a power of two (the top word must not wrap).
#include "StoredRender.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvel::sound
{
namespace
{
// For peaks of 1, -1 and 64 the scale is twice the peak, so half a step equals the bound exactly:
// at 1.0 the step is 2^-22 and rounding may cost 2^-23. The last peak, 1 - 2^-24, scales to
// 8388607.5, rounds up to 2^23 and exercises the clamp in writeRender.
TEST (StoredRenderFormat, KeepsTwentyThreeBitsBelowEachPeak)
{
    const auto folder = juce::File::createTempFile ("orvel-stored-renders");
    ASSERT_TRUE (folder.createDirectory());
    for (const float peak : { 1.0f, -1.0f, 0.75f, 64.0f, 3.0e-3f, std::nextafter (1.0f, 0.0f) })
    {
        juce::AudioBuffer<float> render (2, 1000);
        for (int i = 0; i < render.getNumSamples(); ++i)
        {
            // Both channels stay below the peak in magnitude, so the sample planted at 500 alone
            // decides the scale.
            render.setSample (0, i, (float) (peak * std::sin (0.37 * i)) * 0.999f);
            render.setSample (1, i, (float) (-0.3 * peak * std::cos (0.011 * i * i)));
        }
        render.setSample (0, 500, peak);

        Scales scales { { "case", writeRender (folder, "case", render, 96000.0) } };
        const auto back = readRender (folder, "case", scales);
        ASSERT_TRUE (back.has_value()) << peak;
        EXPECT_EQ (back->rate, 96000.0);
        ASSERT_EQ (back->samples.getNumChannels(), 2);
        ASSERT_EQ (back->samples.getNumSamples(), render.getNumSamples());
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < render.getNumSamples(); ++i)
                worst = std::max (worst, std::abs ((double) back->samples.getSample (ch, i) - render.getSample (ch, i)));
        EXPECT_LE (worst, std::ldexp (std::abs (peak), -23)) << "peak " << peak;
    }
    folder.deleteRecursively();
}

// Each lookup lacks one half of the pair: first the file exists without a scale, then a scale
// exists without a file. The single non-zero sample is needed because writeRender throws on
// silence.
TEST (StoredRenderFormat, MissingScaleOrFileReadsAsAbsent)
{
    const auto folder = juce::File::createTempFile ("orvel-stored-renders");
    ASSERT_TRUE (folder.createDirectory());
    juce::AudioBuffer<float> render (1, 10);
    render.clear();
    render.setSample (0, 3, 0.5f);
    const int exponent = writeRender (folder, "case", render, 48000.0);
    EXPECT_FALSE (readRender (folder, "case", {}).has_value());
    EXPECT_FALSE (readRender (folder, "other", { { "other", exponent } }).has_value());
    folder.deleteRecursively();
}
} // namespace
} // namespace orvel::sound
