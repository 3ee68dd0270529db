#include <gtest/gtest.h>
#include "StateTestUtil.h"
#include "engine/RestoredSetting.h"
#include "engine/StateDocument.h"

#include <malloc.h>
#include <cmath>
#include <functional>

using namespace statetest;

namespace
{
using Limits = orvel::StateDocumentLimits;

const std::string kMix = "<PARAM id=\"mix\" value=\"30\"/>";

// What a processor that held mix at 50 makes of a blob: whether it took the state (mix then plays 30),
// and what it saves then.
struct Load
{
    bool accepted = false;
    std::string saved;
};

Load load (const std::vector<std::uint8_t>& blob)
{
    OrvelAudioProcessor p;
    setPlain (p, "mix", 50.0f);
    restoreBytes (p, blob);
    return { plain (p, "mix") == 30.0f, xmlTextOf (save (p)) };
}

// `count` distinct short attribute names with empty values: a, b, ..., z, aa, ab, ...
std::string emptyAttributes (std::size_t count)
{
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::string name;
        for (auto n = i + 1; n > 0; n = (n - 1) / 26)
            name.insert (name.begin(), (char) ('a' + (n - 1) % 26));
        s += " " + name + "=\"\"";
    }
    return s;
}

std::string times (const std::string& piece, std::size_t count)
{
    std::string s;
    s.reserve (piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        s += piece;
    return s;
}

// Our root with `mix` at 30 and a root attribute `x` whose value reads as `bytes` bytes (what a state's text
// limit counts), each `piece` reading as `pieceBytes`, the rest as one-byte x's.
std::string withTextBytes (std::size_t bytes, const std::string& piece = "x", std::size_t pieceBytes = 1)
{
    const std::size_t own = std::string ("PARAMS" "x" "PARAM" "id" "mix" "value" "30").size();
    const auto value = bytes - own;
    return "<PARAMS x=\"" + times (piece, value / pieceBytes) + std::string (value % pieceBytes, 'x') + "\">" + kMix + "</PARAMS>";
}

// Our root with `mix` at 30, whose envelope (8 bytes before, a zero byte after) is `bytes` long.
std::vector<std::uint8_t> blobOfSize (std::size_t bytes)
{
    const auto head = "<PARAMS>" + kMix, tail = std::string ("</PARAMS>");
    return envelope (head + std::string (bytes - 9 - head.size() - tail.size(), ' ') + tail);
}

std::string nestedTo (std::size_t depth)
{
    std::string open = "<PARAMS>" + kMix, close = "</PARAMS>";
    for (std::size_t i = 1; i < depth; ++i)
    {
        open += "<PARAM id=\"n" + std::to_string (i) + "\">";
        close = "</PARAM>" + close;
    }
    return open + close;
}

std::string unknownChildren (std::size_t count)
{
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        s += "<PARAM id=\"u" + std::to_string (i) + "\"/>";
    return s;
}

std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
} // namespace

// Every limit on what a state may hold, exactly at it and one past: at it the state loads, one past it is
// refused whole and changes nothing.
TEST (StateLimits, EachLimitHoldsExactlyAtItsValue)
{
    struct Case
    {
        const char* what;
        std::function<std::vector<std::uint8_t> (std::size_t excess)> blob; // `excess` past the limit: 0 or 1
    };
    const Case cases[] = {
        { "the bytes a host hands back", [] (std::size_t e) { return blobOfSize (Limits::wholeStateBytes + e); } },
        { "bytes of names and values", [] (std::size_t e) { return envelope (withTextBytes (Limits::textBytes + e)); } },
        { "bytes of names and values, written as references to four-byte characters",
          [] (std::size_t e) { return envelope (withTextBytes (Limits::textBytes + e, "&#x10FFFF;", 4)); } },
        { "bytes of names and values, written as references to control characters",
          [] (std::size_t e) { return envelope (withTextBytes (Limits::textBytes + e, "&#1;", 3)); } },
        { "attributes, all on the root",
          [] (std::size_t e) { return envelope ("<PARAMS" + emptyAttributes (Limits::attributes - 2 + e) + ">" + kMix + "</PARAMS>"); } },
        { "elements", [] (std::size_t e) { return envelope ("<PARAMS>" + kMix + unknownChildren (Limits::elements - 2 + e) + "</PARAMS>"); } },
        { "depth", [] (std::size_t e) { return envelope (nestedTo (Limits::depth + e)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto at = c.blob (0), past = c.blob (1);
        EXPECT_TRUE (load (at).accepted);
        const auto refused = load (past);
        EXPECT_FALSE (refused.accepted);
        OrvelAudioProcessor untouched;
        setPlain (untouched, "mix", 50.0f);
        EXPECT_TRUE (refused.saved == xmlTextOf (save (untouched)));
    }
}

// A state is refused by its size before a byte of it is parsed, however it is made: a normal save padded
// out, or one tag holding millions of attributes.
TEST (StateLimits, AStateLargerThanAnyStateIsRefusedByItsSize)
{
    for (const auto& inRoot : { std::string (Limits::wholeStateBytes, ' '), emptyAttributes (100000) })
        EXPECT_FALSE (load (envelope ("<PARAMS" + inRoot + ">" + kMix + "</PARAMS>")).accepted);
}

// A name in a state becomes one of JUCE's pooled identifiers, which outlive the state, only when it is
// kept: twenty states, each with an unknown attribute name of its own too long to keep, leave the heap
// as it was.
TEST (StateLimits, NamesThatAreNotKeptLeaveNothingBehind)
{
    OrvelAudioProcessor p;
    const auto normal = save (p);
    auto stateWithName = [] (int i)
    {
        return envelope ("<PARAMS n" + std::to_string (i) + std::string (40 << 10, 'n') + "=\"1\">" + kMix + "</PARAMS>");
    };
    // Loaded once before measuring, so whatever a first load allocates for good is in place.
    restoreBytes (p, stateWithName (-1));
    restore (p, normal);
    // The pool collects itself at most every 30 seconds; collected now, it will not during the test.
    juce::StringPool::getGlobalPool().garbageCollect();

    const auto before = heapInUse();
    for (int i = 0; i < 20; ++i)
    {
        setPlain (p, "mix", 50.0f);
        restoreBytes (p, stateWithName (i));
        ASSERT_EQ (plain (p, "mix"), 30.0f);
        EXPECT_EQ (xmlTextOf (save (p)).find ("nnnnnnnn"), std::string::npos);
    }
    restore (p, normal);
    const auto after = heapInUse();
    EXPECT_LT ((long) after - (long) before, 100l << 10) << "of 20 names of 40 kB";
}

// Our own root attributes are read as numbers and held as nothing else, however long their text.
TEST (StateLimits, OwnRootAttributesAreHeldAsNumbers)
{
    const std::string zeros (20 << 10, '0'), spaces (20 << 10, ' ');
    const auto text = "<PARAMS currentProgram=\"2" + spaces + "\" linkAnchorBody=\"-6." + zeros + "\" linkAnchorNeck=\"abc"
                      + spaces + "\">" + kMix + "<PARAM id=\"neckLevel\" value=\"2.5\"/></PARAMS>";
    OrvelAudioProcessor p;
    restoreBytes (p, envelope (text));
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (p.linkAnchorBody.load(), -6.0f);
    EXPECT_EQ (p.linkAnchorNeck.load(), 2.5f); // no number: from the restored level

    for (const auto* name : { "currentProgram", "linkAnchorBody", "linkAnchorNeck" })
    {
        const auto held = p.apvts.state.getProperty (name);
        EXPECT_FALSE (held.isString()) << name;
        EXPECT_LT (held.toString().length(), 40) << name;
    }
}

// JUCE's writer escapes a control character as `&#1;` … `&#31;`, which XML 1.0 forbids. A state written
// so keeps its setting: the character reads as U+FFFD, and is saved as that. Other spellings of a
// control character, and the zero character, are not what JUCE writes, and stay refused.
TEST (StateLimits, ControlCharacterReferencesReadAsReplacementCharacters)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
        const char* savedHas = nullptr; // in the save, when accepted
    };
    const Case cases[] = {
        { "in an unknown root attribute", "<PARAMS note=\"a&#1;b\">" + kMix + "</PARAMS>", true, "note=\"a&#65533;b\"" },
        { "every one of them", "<PARAMS note=\"&#1;&#2;&#8;&#11;&#12;&#14;&#27;&#31;\">" + kMix + "</PARAMS>", true,
          "note=\"&#65533;&#65533;&#65533;&#65533;&#65533;&#65533;&#65533;&#65533;\"" },
        { "beside tab, line feed and return, which stay", "<PARAMS note=\"&#9;&#31;&#10;&#13;\">" + kMix + "</PARAMS>", true,
          "note=\"&#9;&#65533;&#10;&#13;\"" },
        { "on a parameter's child", "<PARAMS><PARAM id=\"mix\" value=\"30\" label=\"&#7;\"/></PARAMS>", true, "label=\"&#65533;\"" },
        { "in an unknown child", "<PARAMS>" + kMix + "<PARAM id=\"future\" value=\"&#30;\"/></PARAMS>", true,
          "id=\"future\" value=\"&#65533;\"" },
        { "in text between elements", "<PARAMS>&#1;" + kMix + "</PARAMS>", true },
        { "in a parameter's value, which then has no number",
          "<PARAMS>" + kMix + "<PARAM id=\"xover\" value=\"&#1;150\"/></PARAMS>", true, "id=\"xover\" value=\"100.0\"" },
        { "written in hexadecimal", "<PARAMS note=\"&#x1;\">" + kMix + "</PARAMS>", false },
        { "with a leading zero", "<PARAMS note=\"&#01;\">" + kMix + "</PARAMS>", false },
        { "the zero character", "<PARAMS note=\"&#0;\">" + kMix + "</PARAMS>", false },
        { "as a raw byte", "<PARAMS note=\"\x01\">" + kMix + "</PARAMS>", false },
        { "not quite a reference", "<PARAMS note=\"&#1\">" + kMix + "</PARAMS>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto first = load (envelope (c.text));
        EXPECT_EQ (first.accepted, c.accepted);
        if (! c.accepted)
            continue;
        if (c.savedHas != nullptr)
        {
            EXPECT_NE (first.saved.find (c.savedHas), std::string::npos) << first.saved;
        }
        // The save loads as the same setting and saves as the same bytes.
        const auto again = load (envelope (first.saved));
        EXPECT_TRUE (again.accepted);
        EXPECT_EQ (again.saved, first.saved);
    }
}

// Unknown content that nests, an unknown child with many children of its own, is kept whole or not at
// all, within the budget and the room a save has for elements, and its save reopens as the same setting
// and bytes.
TEST (StateLimits, NestedUnknownContentStaysWithinTheBudget)
{
    // A "future" child holding `count` children, each with an attribute of `width` x's, then a small
    // unknown sibling after it.
    auto future = [] (std::size_t count, std::size_t width)
    {
        std::string s = "<PARAM id=\"future\">";
        for (std::size_t i = 0; i < count; ++i)
            s += "<item n=\"" + std::to_string (i) + "\" v=\"" + std::string (width, 'x') + "\"/>";
        return s + "</PARAM><PARAM id=\"after\"/>";
    };
    // A save holds our root and a child per parameter; the rest of the elements a state may hold is room.
    const auto room = Limits::elements - 1 - (std::size_t) orvel::ids::count;
    struct Case
    {
        const char* what;
        std::string content;
        bool futureKept, afterKept;
    };
    const Case cases[] = {
        { "a few children", future (10, 100), true, true },
        { "children that leave room for the sibling", future (room - 2, 0), true, true },
        { "children that fill the room", future (room - 1, 0), true, false },
        { "one child more than the room", future (room, 0), false, false },
        { "children whose bytes fit the budget", future (200, 120), true, true },
        { "children whose bytes pass the budget", future (200, 200), false, false },
    };

    const auto plainSave = load (envelope ("<PARAMS>" + kMix + "</PARAMS>")).saved;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = "<PARAMS>" + kMix + c.content + "</PARAMS>";
        const auto first = load (envelope (text));
        ASSERT_TRUE (first.accepted);

        const auto xml = juce::parseXML (juce::String (first.saved));
        ASSERT_NE (xml, nullptr);
        const auto* kept = xml->getChildByAttribute ("id", "future");
        EXPECT_EQ (kept != nullptr, c.futureKept);
        EXPECT_EQ (xml->getChildByAttribute ("id", "after") != nullptr, c.afterKept);
        if (kept != nullptr)
        {
            const auto original = juce::parseXML (juce::String (text));
            EXPECT_TRUE (kept->isEquivalentTo (original->getChildByAttribute ("id", "future"), false));
        }
        // What rides along is what the budget allows: nothing here is escaped, so the save grows by at most that.
        EXPECT_LE (first.saved.size(), plainSave.size() + orvel::unknownContentBudget);

        const auto again = load (envelope (first.saved));
        EXPECT_TRUE (again.accepted);
        EXPECT_TRUE (again.saved == first.saved);
    }
}
