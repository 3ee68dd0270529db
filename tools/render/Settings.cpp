/*
 * Reads the preset and parameter texts of the command line against what the processor itself
 * reports, and lays out the help tables from the same source. Ranges, units and words are probed
 * through each parameter's own text conversion, so errors and help follow the parameters without a
 * second list to maintain. A setting goes from id to parameter, then from text to a normalised
 * value, and only a text that passes each check reaches the processor. Functions that can fail
 * return the error message, with an empty string for success. Nothing is kept between calls.
 */
#include "Settings.h"
#include "editor/SwitchLabels.h"
#include "engine/ToggleParameter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvel::render
{
namespace
{
    // Decides how a text is read: as a quantity within a range, or as one of a fixed list of
    // items.
    enum class Kind
    {
        number,
        onOff,
        choice
    };

    Kind kindOf (const juce::RangedAudioParameter& p)
    {
        if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
            return Kind::choice;
        // Either test is enough, so a ToggleParameter takes on/off texts whatever isBoolean() says
        // of it.
        if (p.isBoolean() || dynamic_cast<const norvask::ToggleParameter*> (&p) != nullptr)
            return Kind::onOff;
        return Kind::number;
    }

    // Takes a value in the parameter's own units, as getText expects the 0 to 1 form.
    juce::String textAt (const juce::RangedAudioParameter& p, float plain)
    {
        return p.getText (p.convertTo0to1 (plain), 100);
    }

    bool startsWithNumber (const juce::String& t)
    {
        // Indexing an empty JUCE string yields the null character, so an empty text counts as no
        // number. 0x2212 is the Unicode minus sign, which a displayed text may use in place of the
        // hyphen.
        const auto c = t[0];
        return juce::CharacterFunctions::isDigit (c) || c == '-' || c == '+' || c == '.' || c == 0x2212;
    }

    // The unit the parameter shows after its number ("Hz", "dB", "%"), read off its own text.
    juce::String unitOf (const juce::RangedAudioParameter& p)
    {
        // Read at the top of the range, because the bottom may show a word instead of a number. A
        // text such as "+24.0 dB" loses its leading number characters and leaves "dB".
        const auto t = textAt (p, p.getNormalisableRange().end);
        return startsWithNumber (t) ? t.trimCharactersAtStart (juce::String ("+-.0123456789") + juce::String::charToString (0x2212)).trim() : juce::String();
    }

    // A word the parameter shows instead of a number at the bottom of its range ("Off" for the low cut).
    juce::String wordOf (const juce::RangedAudioParameter& p)
    {
        const auto t = textAt (p, p.getNormalisableRange().start);
        return startsWithNumber (t) ? juce::String() : t;
    }

    // The highest value that still shows the word, to the range's step: found on the parameter's own text.
    float wordReachesUpTo (const juce::RangedAudioParameter& p, const juce::String& word)
    {
        // Bisection: shows stays on a value that displays the word, doesNot on the other side.
        // This needs the word at the range's start, not at its end, and in one unbroken stretch
        // between.
        const auto& r = p.getNormalisableRange();
        float shows = r.start, doesNot = r.end;
        for (int i = 0; i < 40; ++i)
        {
            const float mid = 0.5f * (shows + doesNot);
            if (textAt (p, mid) == word)
                shows = mid;
            else
                doesNot = mid;
        }
        // A range without an interval is reported in steps of 0.01. With a step of 1, a bisection
        // result of 20.4 becomes 20.
        const float step = r.interval > 0.0f ? r.interval : 0.01f;
        return std::round (shows / step) * step;
    }

    // Meant for the two list kinds; the position of a text is the index the user may give instead.
    // For an on/off parameter those are the texts at 0 and 1.
    juce::StringArray textsOf (const juce::RangedAudioParameter& p)
    {
        if (kindOf (p) == Kind::choice)
            return static_cast<const juce::AudioParameterChoice&> (p).choices;
        return { p.getText (0.0f, 100), p.getText (1.0f, 100) };
    }

    juce::String number (float v) { return juce::String (v); }

    // Spaces and letter case don't count, so "low pass" matches "LowPass".
    bool sameText (const juce::String& a, const juce::String& b)
    {
        return a.removeCharacters (" ").equalsIgnoreCase (b.removeCharacters (" "));
    }

    juce::String idOf (const juce::AudioProcessorParameter* p)
    {
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (p))
            return withId->getParameterID();
        return {};
    }

    // The editor's switch label for each item where it reads differently from the item ("DRIVE" for
    // "Overdrive"), else empty.
    juce::StringArray editorAliasesOf (const juce::RangedAudioParameter& p)
    {
        const auto texts = textsOf (p);
        const auto labels = orvel::switchLabels (idOf (&p));
        juce::StringArray aliases;
        // An item without a differing label still adds an empty string, which keeps the aliases at
        // the same indices as the texts.
        for (int i = 0; i < texts.size(); ++i)
            aliases.add (i < labels.size() && ! sameText (labels[i], texts[i]) ? labels[i] : juce::String());
        return aliases;
    }

    // What a parameter takes, as the help and the errors say it.
    juce::String accepts (const juce::RangedAudioParameter& p)
    {
        const auto& r = p.getNormalisableRange();
        if (kindOf (p) == Kind::number)
        {
            const auto unit = unitOf (p);
            const auto word = wordOf (p);
            const auto withUnit = number (r.end) + (unit.isEmpty() ? "" : " " + unit);
            if (word.isEmpty())
                return number (r.start) + " to " + withUnit;
            // The word covers the bottom of the range, so the numbers that show as numbers start one step
            // above it; a number down to the range's start is taken too, and shows as the word.
            const auto reach = wordReachesUpTo (p, word);
            // With a step of 1 and the word reaching up to 20, the numbers are given as starting
            // at 21.
            const float step = r.interval > 0.0f ? r.interval : 0.01f;
            return number (std::round (reach / step + 1.0f) * step) + " to " + withUnit + ", or " + word + " (" + number (r.start)
                   + " to " + number (reach) + ")";
        }
        const auto texts = textsOf (p);
        const auto last = juce::String (texts.size() - 1);
        auto aliases = editorAliasesOf (p);
        aliases.removeEmptyStrings();
        // Two items end in "0, 1"; four end in "0 to 3".
        return texts.joinIntoString (", ") + " (or " + (aliases.isEmpty() ? "" : aliases.joinIntoString (", ") + ", ") + "0"
               + (texts.size() == 2 ? ", " : " to ") + last + ")";
    }

    juce::String allIds (juce::AudioProcessor& processor)
    {
        juce::StringArray ids;
        for (auto* p : processor.getParameters())
            ids.add (idOf (p));
        return ids.joinIntoString (", ");
    }

    juce::String allPresets (juce::AudioProcessor& processor)
    {
        juce::StringArray names;
        for (int i = 0; i < processor.getNumPrograms(); ++i)
            names.add (juce::String (i) + " \"" + processor.getProgramName (i) + "\"");
        return names.joinIntoString (", ");
    }

    // The id must match exactly, letter case included. Null means no such id, or a parameter
    // without a range.
    juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
    {
        for (auto* p : processor.getParameters())
            if (idOf (p) == id)
                return dynamic_cast<juce::RangedAudioParameter*> (p);
        return nullptr;
    }

    // The normalised value a text asks for, or an error.
    juce::String normalisedFor (const juce::RangedAudioParameter& p, const juce::String& id, const juce::String& text,
                                float& normalised)
    {
        // The out value is written only on success; each error return leaves it as it was.
        const auto t = text.trim();
        const auto& r = p.getNormalisableRange();
        const auto takes = id + " takes " + accepts (p);

        if (kindOf (p) != Kind::number)
        {
            const auto texts = textsOf (p);
            const auto aliases = editorAliasesOf (p);
            int index = -1;
            // Names are tried before indices, so an item whose text is itself a digit is chosen by
            // that text.
            for (int i = 0; i < texts.size(); ++i)
                if (sameText (texts[i], t) || (aliases[i].isNotEmpty() && sameText (aliases[i], t)))
                    index = i;
            if (index < 0)
            {
                const auto whole = parseWhole (t);
                // This only picks the clearer message: 1.5 is called not a whole number, while 2.0
                // or -1 falls through to the next error.
                if (const auto v = parseNumber (t); ! whole && v && *v != std::floor (*v))
                    return quoted (t) + " for " + id + " is not a whole number; " + takes;
                // parseWhole never gives a negative number, so the upper bound is the only one to
                // check.
                if (! whole || *whole >= texts.size())
                    return quoted (t) + " is not a value of " + id + "; " + takes;
                index = *whole;
            }
            // A choice index has to be scaled: item 1 of four becomes 1/3. An on/off index is
            // already 0 or 1, the two ends of the normalised range.
            normalised = kindOf (p) == Kind::choice ? p.convertTo0to1 ((float) index) : (float) index;
            return {};
        }

        if (const auto word = wordOf (p); word.isNotEmpty() && t.equalsIgnoreCase (word))
        {
            // Passes the parameter's own spelling rather than the user's, whose letter case may
            // differ.
            normalised = p.getValueForText (word);
            return {};
        }
        // The unit is optional: "80Hz", "80 hz" and "80" all leave "80" for a parameter shown in
        // Hz.
        auto digits = t;
        if (const auto unit = unitOf (p); unit.isNotEmpty() && digits.endsWithIgnoreCase (unit))
            digits = digits.dropLastCharacters (unit.length()).trim();
        const auto v = parseNumber (digits);
        if (! v)
            return quoted (t) + " for " + id + " is not a number; " + takes;
        // Checked before the conversion, so a value outside the range is reported instead of being
        // pulled to the nearest limit.
        if (*v < r.start || *v > r.end)
            return t + " for " + id + " is out of range; " + takes;
        normalised = p.convertTo0to1 ((float) *v);
        return {};
    }

    juce::String padded (const juce::String& s, int width) { return s.paddedRight (' ', width); }
} // namespace

std::optional<double> parseNumber (const juce::String& text)
{
    const auto t = text.trim();
    // The character list keeps out forms strtod would take, such as "inf", "nan" and hexadecimal.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.+-eE"))
        return {};
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double v = std::strtod (utf8.c_str(), &end);
    // The whole text must be used up: "1.2.3" stops after "1.2" and is refused. 1e999 fails as out
    // of range.
    if (end != utf8.c_str() + utf8.size() || errno != 0 || ! std::isfinite (v))
        return {};
    return v;
}

std::optional<int> parseWhole (const juce::String& text)
{
    const auto t = text.trim();
    // Nine digits reach at most 999999999, which fits an int, so the conversion can't overflow.
    // Signs and decimal points are refused.
    if (t.isEmpty() || t.length() > 9 || ! t.containsOnly ("0123456789"))
        return {};
    return t.getIntValue();
}

juce::String findPreset (juce::AudioProcessor& processor, const juce::String& which, int& index)
{
    const int count = processor.getNumPrograms();
    // A number below the preset count is an index even if a preset has that name; a larger one is
    // still tried as a name. If names repeat, the first wins.
    if (const auto whole = parseWhole (which); whole && *whole < count)
    {
        index = *whole;
        return {};
    }
    for (int i = 0; i < count; ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (which.trim()))
        {
            index = i;
            return {};
        }
    return "unknown preset " + quoted (which) + "; the presets are " + allPresets (processor);
}

juce::String applySetting (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text,
                           juce::String& shown)
{
    auto* p = findParameter (processor, id);
    if (p == nullptr)
        return "unknown parameter " + quoted (id) + "; the ids are " + allIds (processor);
    float normalised = 0.0f;
    if (const auto error = normalisedFor (*p, id, text, normalised); error.isNotEmpty())
        return error;
    p->setValueNotifyingHost (normalised);
    // Read back from the parameter after the change, so the report shows the value it now holds
    // rather than the text typed.
    shown = p->getCurrentValueAsText();
    return {};
}

juce::String describePresets (juce::AudioProcessor& processor)
{
    juce::String s;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        s << "  " << padded (juce::String (i), 3) << processor.getProgramName (i) << "\n";
    return s;
}

juce::String describeParameters (juce::AudioProcessor& processor)
{
    struct Line
    {
        juce::String id, takes, def, name;
    };
    // The headings are an ordinary first row, so they count towards the column widths below.
    std::vector<Line> lines { { "ID", "VALUE", "default", "name" } };
    for (auto* param : processor.getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (param))
            lines.push_back ({ idOf (p), accepts (*p), p->getText (p->getDefaultValue(), 100), p->getName (100) });

    int idWidth = 0, takesWidth = 0, defWidth = 0;
    for (const auto& l : lines)
    {
        // The 2 is the gap between columns: a longest id of 6 characters gives a width of 8. The
        // name comes last and needs no padding.
        idWidth = std::max (idWidth, l.id.length() + 2);
        takesWidth = std::max (takesWidth, l.takes.length() + 2);
        defWidth = std::max (defWidth, l.def.length() + 2);
    }
    juce::String s;
    for (const auto& l : lines)
        s << "  " << padded (l.id, idWidth) << padded (l.takes, takesWidth) << padded (l.def, defWidth) << l.name << "\n";
    return s;
}
} // namespace orvel::render
