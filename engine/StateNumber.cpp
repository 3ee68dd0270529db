#include "engine/StateNumber.h"
#include <algorithm>
#include <cfloat>
#include <limits>

namespace orvel
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool startsWithWord (const char* s, const char* lowerCaseWord) noexcept
{
    for (; *lowerCaseWord != 0; ++s, ++lowerCaseWord)
        if (*s == 0 || (*s | 0x20) != *lowerCaseWord)
            return false;
    return true;
}
} // namespace

std::optional<double> leadingNumber (const char* s) noexcept
{
    constexpr int maxSignificantDigits = 18;
    // Far beyond any exponent that matters, and far from overflowing.
    constexpr long exponentCap = 1L << 20;

    while (*s == ' ' || (*s >= 9 && *s <= 13))
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;

    if (startsWithWord (s, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithWord (s, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // The digits that count go into a short copy that JUCE's reader then converts, so the result is
    // rounded as it always was; its exponent never has more than three digits there.
    char copy[48];
    int length = 0;
    if (negative)
        copy[length++] = '-';

    int significant = 0;
    long extraExponent = 0; // integer digits beyond the significant ones
    bool point = false, anyDigit = false, nonZero = false;
    for (;; ++s)
    {
        if (isDigit (*s))
        {
            anyDigit = true;
            nonZero = nonZero || *s != '0';
            if (significant >= maxSignificantDigits)
            {
                if (! point)
                    extraExponent = std::min (extraExponent + 1, exponentCap);
                continue;
            }
            if (! point && significant == 0 && *s == '0')
                continue;
            copy[length++] = *s;
            ++significant;
        }
        else if (*s == '.' && ! point)
        {
            point = true;
            copy[length++] = '.';
        }
        else
        {
            break;
        }
    }
    if (! anyDigit)
        return {};
    auto convert = [&copy, &length]
    {
        copy[length] = 0;
        auto text = juce::CharPointer_ASCII (copy);
        return juce::CharacterFunctions::readDoubleValue (text);
    };
    // Zero whatever its exponent (JUCE's reader makes "0e400" infinite), signed as that reader signs it.
    if (! nonZero)
        return convert();

    long exponent = extraExponent;
    const bool written = *s == 'e' || *s == 'E' || extraExponent > 0;
    if (*s == 'e' || *s == 'E')
    {
        ++s;
        const bool negativeExponent = *s == '-';
        if (*s == '-' || *s == '+')
            ++s;
        long given = 0;
        for (; isDigit (*s); ++s)
            given = std::min (given * 10 + (*s - '0'), exponentCap);
        exponent += negativeExponent ? -given : given;

        // JUCE's reader gives up on exponents outside these, whatever the digits before them.
        if (exponent < DBL_MIN_10_EXP - 1)
            return negative ? -0.0 : 0.0;
        if (exponent > DBL_MAX_10_EXP + 1)
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    else if (exponent > DBL_MAX_10_EXP + 1)
    {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    if (written)
    {
        copy[length++] = 'e';
        if (exponent < 0)
            copy[length++] = '-';
        const auto magnitude = exponent < 0 ? -exponent : exponent;
        copy[length++] = (char) ('0' + magnitude / 100);
        copy[length++] = (char) ('0' + magnitude / 10 % 10);
        copy[length++] = (char) ('0' + magnitude % 10);
    }
    return convert();
}

std::optional<double> numberIn (const juce::var& value)
{
    if (value.isString())
        return leadingNumber (value.toString().toRawUTF8());
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;
    return {};
}
} // namespace orvel
