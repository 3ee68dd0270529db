#include "engine/StateDocument.h"
#include <expat.h>
#include <climits>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvel
{
namespace
{
using Limits = StateDocumentLimits;

class TreeBuilder
{
public:
    TreeBuilder (XML_Parser p, const juce::String& type) : parser (p), rootType (type) {}

    juce::ValueTree result() const { return failed || ! open.empty() ? juce::ValueTree() : root; }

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
    juce::ValueTree root;
    std::vector<juce::ValueTree> open; // elements whose end tag has not come yet
    std::size_t elements = 0, attributes = 0, text = 0;
    bool failed = false;

    void fail()
    {
        // Expat may still deliver an event or two after a stop; `failed` makes them no-ops.
        if (! failed)
            XML_StopParser (parser, XML_FALSE);
        failed = true;
    }

    // Counts the bytes of a name or value; false once the document holds more text than it may.
    bool addText (const char* s)
    {
        text += std::strlen (s);
        return text <= Limits::textBytes;
    }

    void startElement (const char* name, const char** atts)
    {
        if (failed)
            return;
        if (open.size() >= Limits::depth || ++elements > Limits::elements || ! addText (name))
            return fail();

        const auto type = juce::String::fromUTF8 (name);
        if (open.empty() && (root.isValid() || ! type.equalsIgnoreCase (rootType)))
            return fail();

        // Counted before any is kept: an element with more attributes than a state may hold costs
        // nothing to refuse.
        for (auto** a = atts; *a != nullptr; a += 2)
            if (++attributes > Limits::attributes || ! addText (a[0]) || ! addText (a[1]) || std::strncmp (a[0], "base64:", 7) == 0)
                return fail();

        // Expat refuses an attribute given twice, so each one is a property of its own.
        juce::ValueTree tree { juce::Identifier (type) };
        for (auto** a = atts; *a != nullptr; a += 2)
            tree.setProperty (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]), nullptr);

        if (open.empty())
            root = tree;
        else
            open.back().appendChild (tree, nullptr);
        open.push_back (tree);
    }
};
} // namespace

juce::ValueTree readStateDocument (const char* text, std::size_t size, const juce::String& rootType)
{
    if (size == 0 || size > (std::size_t) INT_MAX)
        return {};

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
