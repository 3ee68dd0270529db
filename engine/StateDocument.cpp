#include "engine/StateDocument.h"
#include <expat.h>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvel
{
const juce::String* StateElement::attribute (const char* attributeName) const
{
    for (const auto& [key, value] : attributes)
        if (key == attributeName)
            return &value;
    return nullptr;
}

namespace
{
using Limits = StateDocumentLimits;

bool isBlank (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t utf8Bytes (unsigned long c) noexcept { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// A control character as JUCE's writer escapes it: `&#N;`, N from 1 to 31 in decimal without leading
// zeros, but not tab, line feed or carriage return, which XML allows.
constexpr const char* controlStandIn = "&#xFFFD;";

// One pass over a document's bytes before expat reads it, counting what the limits count, so that a
// start tag with more attributes or text than a state may hold is refused before expat has read it
// whole (expat reports a start tag only once it has read and stored all of its attributes). A well-formed
// document is counted exactly, except that its text is never counted short: a reference as what it stands
// for, attribute values before expat normalises their blanks. Anything this pass cannot follow is not
// well-formed, and refused as expat would refuse it.
class Prescan
{
public:
    Prescan (const char* document, std::size_t size) : s (document), n (size) {}

    std::vector<std::size_t> controls; // where control character references start

    bool run()
    {
        while (i < n)
        {
            const auto* lt = static_cast<const char*> (std::memchr (s + i, '<', n - i));
            const auto next = lt != nullptr ? (std::size_t) (lt - s) : n;
            for (auto at = i; at < next; ++at)
                if (s[at] == '&')
                    reference (at);
            i = next;
            if (i < n && ! markup())
                return false;
        }
        return true;
    }

private:
    const char* s;
    std::size_t n, i = 0;
    std::size_t text = 0, elements = 0, attributes = 0, depth = 0;

    bool countText (std::size_t bytes)
    {
        text += bytes;
        return text <= Limits::textBytes;
    }

    bool startsWith (std::size_t at, std::string_view what) const
    {
        return n - at >= what.size() && std::memcmp (s + at, what.data(), what.size()) == 0;
    }

    // Moves past the first `what` from `from`; false where there is none.
    bool skipPast (std::size_t from, std::string_view what)
    {
        const auto at = std::string_view (s, n).find (what, from);
        if (at == std::string_view::npos)
            return false;
        i = at + what.size();
        return true;
    }

    // A reference at s[at] == '&': the bytes it reads as, its length in `length`. What is not a complete
    // reference counts as its bytes one by one, which is never less than expat could make of them.
    std::size_t reference (std::size_t at, std::size_t* length = nullptr)
    {
        if (length != nullptr)
            *length = 1;
        const auto window = std::min (n - at, (std::size_t) 16);
        const auto* semi = static_cast<const char*> (std::memchr (s + at, ';', window));
        if (semi == nullptr)
            return 1;
        const auto size = (std::size_t) (semi - (s + at)) + 1;
        if (length != nullptr)
            *length = size;
        if (s[at + 1] != '#')
            return 1; // an entity: the five XML predefines are one byte each, and any other is refused
        const bool hex = s[at + 2] == 'x';
        unsigned long value = 0;
        for (auto p = at + 2 + (hex ? 1 : 0); p + 1 < at + size; ++p)
        {
            const auto c = s[p];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return size;
            value = std::min (value * (hex ? 16 : 10) + (unsigned long) digit, 0x110000ul);
        }
        if (! hex && s[at + 2] != '0' && value >= 1 && value <= 31 && value != 9 && value != 10 && value != 13)
        {
            controls.push_back (at);
            return std::strlen ("\xef\xbf\xbd");
        }
        return utf8Bytes (value);
    }

    bool markup()
    {
        if (startsWith (i, "<!--"))
            return skipPast (i + 4, "-->");
        if (startsWith (i, "<![CDATA["))
            return skipPast (i + 9, "]]>");
        if (startsWith (i, "<!"))
            return false; // a document type declaration, which a state never has
        if (startsWith (i, "<?"))
            return skipPast (i + 2, "?>");
        if (startsWith (i, "</"))
        {
            if (depth == 0)
                return false;
            --depth;
            return skipPast (i + 2, ">");
        }
        return startTag();
    }

    std::size_t nameEnd (std::size_t from) const
    {
        auto j = from;
        while (j < n && ! isBlank (s[j]) && s[j] != '>' && s[j] != '/' && s[j] != '=' && s[j] != '<')
            ++j;
        return j;
    }

    void skipBlanks (std::size_t& j) const
    {
        while (j < n && isBlank (s[j]))
            ++j;
    }

    bool startTag()
    {
        if (++elements > Limits::elements || ++depth > Limits::depth)
            return false;
        auto j = nameEnd (i + 1);
        if (j == i + 1 || ! countText (j - i - 1))
            return false;
        for (;;)
        {
            skipBlanks (j);
            if (j >= n)
                return false;
            if (s[j] == '>')
                break;
            if (s[j] == '/')
            {
                if (j + 1 >= n || s[j + 1] != '>')
                    return false;
                --depth;
                ++j;
                break;
            }
            const auto name = j;
            j = nameEnd (j);
            if (j == name || ++attributes > Limits::attributes || ! countText (j - name))
                return false;
            skipBlanks (j);
            if (j >= n || s[j] != '=')
                return false;
            ++j;
            skipBlanks (j);
            if (j >= n || (s[j] != '"' && s[j] != '\''))
                return false;
            const auto quote = s[j++];
            std::size_t bytes = 0;
            for (; j < n && s[j] != quote; ++j)
            {
                if (s[j] == '<')
                    return false;
                if (s[j] == '&')
                {
                    std::size_t length = 1;
                    bytes += reference (j, &length);
                    j += length - 1;
                }
                else
                {
                    ++bytes;
                }
                if (bytes > Limits::textBytes)
                    return false;
            }
            if (j >= n || ! countText (bytes))
                return false;
            ++j;
        }
        i = j + 1;
        return true;
    }
};

class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const juce::String& type) : parser (p), rootType (type) {}

    std::optional<StateElement> result() { return failed || ! open.empty() ? std::nullopt : std::move (root); }

    // Expat is C: nothing may unwind through it, so any failure here refuses the document instead.
    static void XMLCALL start (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = *static_cast<TreeBuilder*> (self);
        try
        {
            b.startElement (name, attributes);
        }
        catch (...)
        {
            b.fail();
        }
    }

    static void XMLCALL end (void* self, const XML_Char*)
    {
        auto& b = *static_cast<TreeBuilder*> (self);
        if (! b.failed)
            b.open.pop_back();
    }

    // A document type may declare entities, which expat would then expand; ours never has one, so no
    // entity is ever declared, let alone expanded.
    static void XMLCALL doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<TreeBuilder*> (self)->fail();
    }

private:
    XML_Parser parser;
    const juce::String& rootType;
    std::optional<StateElement> root;
    // Elements whose end tag has not come yet: each the last child of the one before, so appending to
    // the innermost moves none of them.
    std::vector<StateElement*> open;
    std::size_t elements = 0, attributes = 0;
    bool failed = false;

    void fail()
    {
        // Expat may still deliver an event or two after a stop; `failed` makes them no-ops.
        if (! failed)
            XML_StopParser (parser, XML_FALSE);
        failed = true;
    }

    void startElement (const char* name, const char** atts)
    {
        if (failed)
            return;
        // The counts were checked before expat read the document; these hold whatever it makes of it.
        if (open.size() >= Limits::depth || ++elements > Limits::elements)
            return fail();

        StateElement element;
        element.name = juce::String::fromUTF8 (name);
        if (open.empty() && (root.has_value() || ! element.name.equalsIgnoreCase (rootType)))
            return fail();

        for (auto** a = atts; *a != nullptr; a += 2)
        {
            if (++attributes > Limits::attributes || std::strncmp (a[0], "base64:", 7) == 0)
                return fail();
            // Expat refuses an attribute given twice, so each one is a property of its own.
            element.attributes.emplace_back (juce::String::fromUTF8 (a[0]), juce::String::fromUTF8 (a[1]));
        }

        if (open.empty())
        {
            root = std::move (element);
            open.push_back (&*root);
        }
        else
        {
            auto& siblings = open.back()->children;
            siblings.push_back (std::move (element));
            open.push_back (&siblings.back());
        }
    }
};
} // namespace

std::optional<StateElement> readStateDocument (const char* text, std::size_t size, const juce::String& rootType)
{
    if (size == 0 || size > Limits::wholeStateBytes)
        return {};

    Prescan scan (text, size);
    if (! scan.run())
        return {};

    // Each control character reference becomes U+FFFD's, in a copy of the text.
    std::string replaced;
    if (! scan.controls.empty())
    {
        replaced.reserve (size + 4 * scan.controls.size());
        std::size_t from = 0;
        for (const auto at : scan.controls)
        {
            replaced.append (text + from, at - from);
            replaced += controlStandIn;
            from = (std::size_t) (static_cast<const char*> (std::memchr (text + at, ';', size - at)) - text) + 1;
        }
        replaced.append (text + from, size - from);
        text = replaced.data();
        size = replaced.size();
    }

    // UTF-8 whatever the declaration says, as our states are written.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                 &XML_ParserFree);
    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get(), rootType);
    XML_SetUserData (parser.get(), &builder);
    XML_SetElementHandler (parser.get(), &TreeBuilder::start, &TreeBuilder::end);
    XML_SetStartDoctypeDeclHandler (parser.get(), &TreeBuilder::doctype);

    if (XML_Parse (parser.get(), text, (int) size, XML_TRUE) != XML_STATUS_OK)
        return {};
    return builder.result();
}
} // namespace orvel
