#pragma once
#include <juce_core/juce_core.h>

namespace orvel::render
{
// What the renderer takes, checked before the audio is decoded, so a bad header costs no reading. The
// audio streams through in blocks, so its length has no limit here.
constexpr double kMinInputRate = 8000.0, kMaxInputRate = 768000.0;

// A sample rate with every digit it has, and no more: "48000", "768000.4".
juce::String rateText (double rate);

// Empty when channels and rate are within the limits, else the reason (the file named as `name`).
juce::String checkInputShape (const juce::String& name, int channels, double rate);

// "0.50 s"; and where two spans round to the same seconds, the sample frames that tell them apart.
struct SpanTexts
{
    juce::String promised, held;
};
SpanTexts describeSpans (juce::int64 promisedFrames, juce::int64 heldFrames, double rate);
} // namespace orvel::render
