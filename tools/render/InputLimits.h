#pragma once
#include <juce_core/juce_core.h>

namespace orvel::render
{
// What the renderer takes, checked before the audio is decoded, so a bad header costs no reading.
constexpr double kMinInputRate = 8000.0, kMaxInputRate = 768000.0;
constexpr juce::int64 kMaxInputFrames = (juce::int64) 48000 * 60 * 60; // an hour at 48 kHz

// Empty when channels, rate and length are within the limits, else the reason (the file named as `name`).
juce::String checkInputShape (const juce::String& name, int channels, double rate, juce::int64 frames);

// "0.50 s"; and where two spans round to the same seconds, the sample frames that tell them apart.
struct SpanTexts
{
    juce::String promised, held;
};
SpanTexts describeSpans (juce::int64 promisedFrames, juce::int64 heldFrames, double rate);
} // namespace orvel::render
