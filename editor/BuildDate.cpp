/*
 * Cuts the compiler's date text at fixed positions and reorders the pieces.
 */
#include "editor/BuildDate.h"

namespace orvel
{
juce::String isoBuildDate (const juce::String& d)
{
    const auto year = d.substring (7, 11);
    const auto months = juce::StringArray::fromTokens ("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", " ", {});
    // A miss gives index -1, and 1 - 1 pads to "00".
    const auto month = juce::String (1 + months.indexOf (d.substring (0, 3))).paddedLeft ('0', 2);
    const auto day = d.substring (4, 6).trim().paddedLeft ('0', 2);
    return year + "-" + month + "-" + day;
}

juce::String buildDate()
{
    return isoBuildDate (__DATE__);
}
} // namespace orvel
