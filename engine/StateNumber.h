#pragma once
#include <juce_core/juce_core.h>
#include <optional>

namespace orvel
{
// The number a text (a saved state's, or a value typed for a parameter) starts with, by the rules of
// JUCE's number reader: blanks, one sign, "nan" or "inf" in any case, digits with one point and an
// exponent, the rest ignored ("150Hz" is 150), at most 18 significant digits, and 0 or an infinity where
// the exponent leaves the double range. Every number JUCE's reader reads right reads the same; where its
// exponent would overflow, this one saturates. Empty when the text starts with no number.
std::optional<double> leadingNumber (const char* text) noexcept;

// A property of a state as a number: a text through `leadingNumber`, a number as it is, else empty.
std::optional<double> numberIn (const juce::var& value);
} // namespace orvel
