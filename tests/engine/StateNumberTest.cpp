#include <gtest/gtest.h>
#include "engine/StateNumber.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();

// JUCE's own reading of a text, and whether it found a number there at all.
std::optional<double> juceReading (const std::string& text)
{
    const juce::String string (juce::CharPointer_UTF8 (text.c_str()));
    auto p = string.getCharPointer();
    const auto start = p.findEndOfWhitespace();
    const auto v = juce::CharacterFunctions::readDoubleValue (p);
    if (p == start)
        return {};
    return v;
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof a) == 0 || (std::isnan (a) && std::isnan (b)); }
} // namespace

// Every text JUCE's reader reads right reads the same, to the bit: states saved before read as they did.
TEST (StateNumber, ReadsAsJucesReaderWhereThatIsRight)
{
    const char* texts[] = {
        "0", "-0", "-0.0", "0.", "42.5", "150.3000030517578", " \t150Hz", "+3", ".5", "5.", "-.25e1", "1e3", "1E-3",
        "1e", "1e+", "1e-x", "00012.50", "123456789012345678901234567890", "1234567890.123456789012345",
        "0.000000000000000000000123", "1e308", "1.7976931348623157e308", "2e308", "1e-308", "4.9e-324", "123e-309",
        "0.0001e312", "1e400", "-1e400", "1e-400", "nan", "-NaN", "inf", "-Infinity", "9999999999999999999e-5",
        "3.5e38", "-3.4e39", "1e-50", "99999999999999999999", "-2147483648", "0x1F", "12 13",
        // no number
        "", " ", "-", "+", ".", "-.", "e5", "+-1", "--1", "abc", "x1", "na", "in", "\xe2\x88\x92" "1",
    };
    for (const char* t : texts)
    {
        SCOPED_TRACE (testing::Message() << "'" << t << "'");
        const auto ours = orvel::leadingNumber (t);
        const auto juces = juceReading (t);
        ASSERT_EQ (ours.has_value(), juces.has_value());
        if (ours)
        {
            EXPECT_TRUE (sameBits (*ours, *juces)) << *ours << " vs " << *juces;
        }
    }
}

// Where JUCE's reader goes wrong (its exponent overflows an int, more than 999 digits past the 18th
// overflow the room it writes them in, a zero with a large exponent turns infinite), the number is
// what the text says.
TEST (StateNumber, HugeExponentsAndLongDigitStringsReadAsWritten)
{
    const std::string manyZeros (1100, '0');
    struct Case
    {
        std::string text;
        double expected;
    };
    const Case cases[] = {
        { "1e4294967297", inf },     { "2e-4294967295", 0.0 },     { "5e4294967296", inf },
        { "1e2147483648", inf },     { "-1e2147483648", -inf },    { "1e-2147483649", 0.0 },
        { "1e99999999999999999999", inf }, { "1e-99999999999999999999", 0.0 },
        { "1" + manyZeros, inf },    { "1" + manyZeros + "e-1100", 1.0 }, { "1" + manyZeros + "e-1090", 1e10 },
        { "0e400", 0.0 },            { "0.0e99999", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 40));
        const auto v = orvel::leadingNumber (c.text.c_str());
        ASSERT_TRUE (v.has_value());
        EXPECT_EQ (*v, c.expected);
    }
}

// The reader keeps 18 significant digits, as JUCE's does, and drops the rest without rounding. Up to 18 it
// reads what the C library's strtod reads; past them, what strtod reads of the first 18. Each row's last
// digit kept (or first dropped) changes the double, so a reader keeping 17 or 19 digits fails the row.
TEST (StateNumber, KeepsEighteenSignificantDigitsAsStrtodReadsThem)
{
    struct Case
    {
        const char* text;
        const char* kept;     // the digits the reader keeps, as a text strtod reads
        const char* oneDigit; // what a reader keeping one digit fewer (up to 18) or more (past 18) would read
    };
    const Case cases[] = {
        { "0.31007728378326616", "0.31007728378326616", "0.3100772837832661" },
        { "63049403269910237", "63049403269910237", "63049403269910230" },
        { "0.616682360139551858", "0.616682360139551858", "0.61668236013955185" },
        { "102163378576555277", "102163378576555277", "102163378576555270" },
        { "-0.855466749946766692", "-0.855466749946766692", "-0.85546674994676669" },
        { "616682360139551858e-18", "616682360139551858e-18", "61668236013955185e-17" },
        { "0.1667688498608132092", "0.166768849860813209", "0.1667688498608132092" },
        { "1253317471953168004", "1253317471953168000", "1253317471953168004" },
        { "0.89815716731678701996", "0.898157167316787019", "0.8981571673167870199" },
        { "98341708371725574198", "98341708371725574100", "98341708371725574190" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const double kept = std::strtod (c.kept, nullptr);
        ASSERT_NE (kept, std::strtod (c.oneDigit, nullptr)) << "the row must tell the digit counts apart";
        const auto v = orvel::leadingNumber (c.text);
        ASSERT_TRUE (v.has_value());
        EXPECT_TRUE (sameBits (*v, kept)) << *v << " vs " << kept;
        if (std::strcmp (c.text, c.kept) == 0)
        {
            EXPECT_TRUE (sameBits (*v, std::strtod (c.text, nullptr)));
        }
        else
        {
            // Past 18 digits the cut may move the double by one step from strtod's: never more.
            const double full = std::strtod (c.text, nullptr);
            EXPECT_EQ (std::nextafter (full, kept), kept);
        }
    }
}
