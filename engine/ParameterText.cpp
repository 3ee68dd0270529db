/*
 * Formats parameter values for display and parses typed text back. Numbers are rounded to text
 * first, and only then is the sign of a zero judged and a unit added.
 */
#include "engine/ParameterText.h"
#include "engine/StateNumber.h"
#include <cmath>

namespace orvel::paramtext
{
namespace
{
    constexpr juce::juce_wchar unicodeMinus = 0x2212;

    juce::String oneDecimal (float v) { return juce::String ((double) v, 1); }

    juce::String wholeNumber (float v)
    {
        // Converting a NaN or infinity to an integer is undefined.
        if (! std::isfinite (v))
            return "0";
        return juce::String ((long long) std::round (v));
    }
}

juce::String dropSignOfZero (const juce::String& text)
{
    const auto first = text[0];
    // "-0.0" has a zero and no other digit, so it loses its sign; "-0.5" keeps it.
    if ((first == '+' || first == '-' || first == unicodeMinus)
        && text.containsChar ('0') && ! text.containsAnyOf ("123456789"))
        return text.substring (1);
    return text;
}

juce::String decimal (float v) { return oneDecimal (v); }

juce::String decibels (float v) { return dropSignOfZero (oneDecimal (v)) + " dB"; }

juce::String signedDecibels (float v)
{
    const juce::String sign = v > 0.05f ? "+" : "";
    return dropSignOfZero (sign + oneDecimal (v)) + " dB";
}

juce::String hertz (float v) { return wholeNumber (v) + " Hz"; }

juce::String percent (float v) { return wholeNumber (v) + " %"; }

juce::String decimalPercent (float v) { return oneDecimal (v) + " %"; }

juce::String lowCut (float v) { return v <= lowCutOffBelow ? juce::String ("Off") : hertz (v); }

float parseLowCut (const juce::String& text)
{
    // 19 lies below lowCutOffBelow, so lowCut shows the parsed value as "Off" again.
    if (text.trim().equalsIgnoreCase ("off"))
        return 19.0f;
    return number (text);
}

float number (const juce::String& text) { return (float) leadingNumber (text.toRawUTF8()).value_or (0.0); }
} // namespace orvel::paramtext
