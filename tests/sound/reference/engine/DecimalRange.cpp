/*
 * Builds a linear JUCE range from three lambdas, with the rounding done in the snapping one.
 */
#include "engine/DecimalRange.h"
#include <cmath>

namespace norvask
{
juce::NormalisableRange<float> decimalRange (float start, float end, int decimals, float nonFiniteValue)
{
    const double scale = std::pow (10.0, decimals);
    const float fallback = juce::jlimit (start, end, nonFiniteValue);

    return juce::NormalisableRange<float> (
        start, end,
        [] (float s, float e, float p) { return s + (e - s) * p; },
        [] (float s, float e, float v) { return (v - s) / (e - s); },
        [scale, fallback] (float s, float e, float v)
        {
            // A NaN would fail both comparisons of the clamp below and pass through.
            if (! std::isfinite (v))
                return fallback;
            // std::round rounds halves away from zero.
            const auto snapped = (float) (std::round ((double) v * scale) / scale);
            // Rounding can leave the range: with end 0.25 and one decimal, 0.25 rounds to 0.3 and
            // is brought back.
            return snapped < s ? s : (snapped > e ? e : snapped);
        });
}
} // namespace norvask
