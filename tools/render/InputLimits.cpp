/*
 * Checks an input's channel count and sample rate, and words the rates and lengths that messages
 * show.
 */
#include "InputLimits.h"

#include <charconv>

namespace orvel::render
{
juce::String rateText (double rate)
{
    // The shortest text that reads back as the same number: 768000.4 must not show as 768000.
    char text[32] {};
    // to_chars writes no terminator, so the returned end pointer gives the text its length.
    const auto end = std::to_chars (text, text + sizeof (text) - 1, rate).ptr;
    return juce::String (text, (size_t) (end - text));
}

juce::String checkInputShape (const juce::String& name, int channels, double rate)
{
    if (channels < 1 || channels > 2)
        return name + " has " + juce::String (channels) + " channels; Orvel takes 1 or 2";
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (! (rate >= kMinInputRate && rate <= kMaxInputRate))
        return name + " has a sample rate of " + rateText (rate) + " Hz; Orvel takes 8 to 768 kHz";
    return {};
}

SpanTexts describeSpans (juce::int64 promisedFrames, juce::int64 heldFrames, double rate)
{
    auto secondsOf = [rate] (juce::int64 frames) { return juce::String ((double) frames / rate, 2) + " s"; };
    SpanTexts t { secondsOf (promisedFrames), secondsOf (heldFrames) };
    // At 48000 Hz, 24000 and 24001 frames both read "0.50 s", so the frame counts are added.
    if (t.promised == t.held)
    {
        t.promised << " (" << juce::String (promisedFrames) << " sample frames)";
        t.held << " (" << juce::String (heldFrames) << " sample frames)";
    }
    return t;
}
} // namespace orvel::render
