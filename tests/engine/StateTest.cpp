#include <gtest/gtest.h>
#include "ProcessorFixture.h"
#include "StateTestUtil.h"
#include "engine/StateDocument.h"

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace statetest;

namespace
{
// Children in the order a fresh parameter state holds them, with their default plain values.
const std::pair<const char*, double> kFreshChildren[] = {
    { "bodyLevel", 0 }, { "bodyMono", 0 }, { "bodyMute", 0 }, { "bodySolo", 0 }, { "bodyTone", 0 },
    { "bypass", 0 }, { "bypassCrush", 0 }, { "bypassGrit", 0 }, { "bypassOmpf", 0 }, { "bypassPum", 0 },
    { "bypassSqueeze", 0 }, { "crushIn", 0 }, { "crushOut", 5 }, { "gritColor", 0 }, { "gritDrive", 0 },
    { "inputTrim", 0 }, { "link", 0 }, { "lowCut", 19 }, { "master", 0 }, { "mix", 100 },
    { "neckLevel", 0 }, { "neckMute", 0 }, { "neckSolo", 0 }, { "neckTone", 0 }, { "ompf", 0 },
    { "ompfFocus", 0 }, { "pum", 0 }, { "pumSync", 0 }, { "squeeze", 0 }, { "xover", 100 },
};

std::string numberText (double v) { return juce::var (v).toString().toStdString(); }

// A saved state of a processor after `prepare`, edited as XML before it goes back in.
std::vector<std::uint8_t> editedBlob (OrvelAudioProcessor& source, const std::function<void (juce::XmlElement&)>& edit)
{
    auto xml = juce::parseXML (juce::String (xmlTextOf (save (source))));
    edit (*xml);
    return envelope (xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString());
}

juce::XmlElement* childFor (juce::XmlElement& root, const char* id)
{
    return root.getChildByAttribute ("id", id);
}

void setValueText (juce::XmlElement& root, const char* id, const char* text)
{
    childFor (root, id)->setAttribute ("value", text);
}

// " a0="0" a1="1" ...", built as text: JUCE's XmlElement would take the square of the count to add them.
std::string numberedAttributes (int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    return s;
}

// `count` copies of `pattern`, each with '#' replaced by its index.
std::string repeated (const std::string& pattern, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += juce::String (pattern).replace ("#", juce::String (i)).toStdString();
    return s;
}

// Our root, starting with `head`, with elements nested inside it, `depth` elements deep in all.
std::string nested (std::size_t depth, const std::string& head = {})
{
    std::string open = "<PARAMS>" + head, close = "</PARAMS>";
    for (std::size_t i = 1; i < depth; ++i)
    {
        open += "<PARAM id=\"n" + std::to_string (i) + "\">";
        close = "</PARAM>" + close;
    }
    return open + close;
}

// A processor away from its defaults (preset index 3, every parameter moved) and its saved XML text.
struct DisturbedSource
{
    OrvelAudioProcessor processor;
    std::string saved;

    DisturbedSource()
    {
        processor.setCurrentProgram (3);
        disturb (processor);
        saved = xmlTextOf (save (processor));
    }

    // The saved text with `content` right after the first `marker`; empty when there is no marker.
    std::string savedWith (const std::string& marker, const std::string& content) const
    {
        const auto at = saved.find (marker);
        if (at == std::string::npos)
            return {};
        auto text = saved;
        text.insert (at + marker.size(), content);
        return text;
    }
};
} // namespace

TEST (State, FreshBlobHasTheDocumentedForm)
{
    OrvelAudioProcessor p;
    const auto mb = save (p);
    const auto b = bytesOf (mb);

    std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS currentProgram=\"0\" linkAnchorBody=\""
                           + numberText (0.0) + "\" linkAnchorNeck=\"" + numberText (0.0) + "\">";
    for (const auto& [id, v] : kFreshChildren)
        expected += std::string ("<PARAM id=\"") + id + "\" value=\"" + numberText (v) + "\"/>";
    expected += "</PARAMS>";

    ASSERT_GT (b.size(), 9u);
    EXPECT_EQ (std::string (b.begin(), b.begin() + 4), "VC2!");
    std::uint32_t lengthField = 0;
    for (int i = 3; i >= 0; --i)
        lengthField = (lengthField << 8) | b[(size_t) (4 + i)];
    EXPECT_EQ (lengthField, b.size() - 9);
    EXPECT_EQ (b.back(), 0);
    EXPECT_EQ (xmlTextOf (mb), expected);
}

// Save, change, restore: every value, the preset index and the anchors come back exactly,
// in this instance and another; the saved text itself is stable.
TEST (State, RoundTripRestoresEverything)
{
    OrvelAudioProcessor a;
    a.setCurrentProgram (5);
    disturb (a);                       // LINK captured body -4.5, neck 2.5
    setPlain (a, "bodyLevel", -7.0f);  // anchors now differ from the levels
    setPlain (a, "neckLevel", 5.0f);
    const auto values = allPlain (a);
    const auto blob = save (a);

    OrvelAudioProcessor other;
    for (auto* target : { &a, &other })
    {
        if (target == &a)
        {
            a.setCurrentProgram (2); // change everything, including the anchors
            setPlain (a, "bodyLevel", 1.0f);
            setPlain (a, "link", 1.0f);
        }
        restore (*target, blob);
        EXPECT_EQ (allPlain (*target), values);
        EXPECT_EQ (target->getCurrentProgram(), 5);
        EXPECT_EQ (target->linkAnchorBody.load(), -4.5f);
        EXPECT_EQ (target->linkAnchorNeck.load(), 2.5f);
        EXPECT_EQ (xmlTextOf (save (*target)), xmlTextOf (blob));
    }

    // LINK is on after the restore, so a further "on" must not re-capture.
    setPlain (other, "link", 0.8f);
    EXPECT_EQ (other.linkAnchorBody.load(), -4.5f);
    setPlain (other, "link", 0.0f);
    setPlain (other, "link", 1.0f);
    EXPECT_EQ (other.linkAnchorBody.load(), -7.0f);
    EXPECT_EQ (other.linkAnchorNeck.load(), 5.0f);
}

TEST (State, RestoreAnnouncesEveryParameter)
{
    OrvelAudioProcessor a, b;
    disturb (a);
    HostRecorder host;
    b.addListener (&host);
    restore (b, save (a));
    b.removeListener (&host);

    std::map<int, float> lastHeard;
    for (const auto& [index, v] : host.paramChanges)
        lastHeard[index] = v;
    ASSERT_EQ (lastHeard.size(), (size_t) b.getParameters().size());
    for (const auto& [index, v] : lastHeard)
        EXPECT_EQ (v, b.getParameters()[index]->getValue());
}

// What an accepted state does with odd or missing content.
TEST (State, RestoreRules)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::XmlElement&)> edit;
        std::function<void (OrvelAudioProcessor&)> check;
    };

    const Case cases[] = {
        { "preset index above range is clamped", [] (auto& x) { x.setAttribute ("currentProgram", 12); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 8); } },
        { "negative preset index gives 0", [] (auto& x) { x.setAttribute ("currentProgram", -1); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 0); } },
        { "missing preset index gives 0", [] (auto& x) { x.removeAttribute ("currentProgram"); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 0); } },
        { "preset index text without a number gives 0", [] (auto& x) { x.setAttribute ("currentProgram", "two"); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 0); } },
        { "huge preset index is clamped", [] (auto& x) { x.setAttribute ("currentProgram", "99999999999999999999"); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 8); } },
        { "preset index with an exponent past the int range is clamped",
          [] (auto& x) { x.setAttribute ("currentProgram", "5e4294967296"); },
          [] (auto& p) { EXPECT_EQ (p.getCurrentProgram(), 8); } },
        { "child without value gives the default", [] (auto& x) { childFor (x, "mix")->removeAttribute ("value"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 100.0f); } },
        { "missing child gives the default and a new child",
          [] (auto& x) { x.removeChildElement (childFor (x, "mix"), true); },
          [] (auto& p) {
              EXPECT_EQ (plain (p, "mix"), 100.0f);
              const auto last = p.apvts.state.getChild (p.apvts.state.getNumChildren() - 1);
              EXPECT_EQ (last["id"].toString(), "mix");
          } },
        { "later duplicate wins",
          [] (auto& x) {
              auto* dup = x.createNewChildElement ("PARAM");
              dup->setAttribute ("id", "squeeze");
              dup->setAttribute ("value", 6.5);
          },
          [] (auto& p) { EXPECT_EQ (plain (p, "squeeze"), 6.5f); } },
        { "out-of-range value is clamped", [] (auto& x) { setValueText (x, "xover", "1000"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "xover"), 200.0f); } },
        { "value text without a number gives the default", [] (auto& x) { setValueText (x, "xover", "fast"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "xover"), 100.0f); } },
        { "NaN value gives the default", [] (auto& x) { setValueText (x, "xover", "nan"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "xover"), 100.0f); } },
        { "infinite value gives the default", [] (auto& x) { setValueText (x, "crushOut", "-inf"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "crushOut"), 5.0f); } },
        { "value beyond float gives the default", [] (auto& x) { setValueText (x, "bodyLevel", "1e300"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "bodyLevel"), 0.0f); } },
        // An exponent past the int range reads as the number it writes: infinite, or 0.
        { "value beyond double gives the default", [] (auto& x) { setValueText (x, "mix", "1e400"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 100.0f); } },
        { "value with a huge exponent gives the default", [] (auto& x) { setValueText (x, "mix", "1e4294967297"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 100.0f); } },
        { "value below double's range is 0", [] (auto& x) { setValueText (x, "mix", "2e-400"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 0.0f); } },
        { "value with a huge negative exponent is 0", [] (auto& x) { setValueText (x, "mix", "2e-4294967295"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 0.0f); } },
        { "NaN toggle gives the default", [] (auto& x) { setValueText (x, "bodyMute", "nan"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "bodyMute"), 0.0f); } },
        { "a child of another type is matched by its id too",
          [] (auto& x) { childFor (x, "mix")->setTagName ("PARaM"); setValueText (x, "mix", "-inf"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 100.0f); } },
        { "missing anchors come from the restored levels",
          [] (auto& x) { x.removeAttribute ("linkAnchorBody"); x.removeAttribute ("linkAnchorNeck"); },
          [] (auto& p) {
              EXPECT_EQ (p.linkAnchorBody.load(), -7.0f);
              EXPECT_EQ (p.linkAnchorNeck.load(), 5.0f);
          } },
        { "non-finite anchor comes from the restored level", [] (auto& x) { x.setAttribute ("linkAnchorNeck", "inf"); },
          [] (auto& p) {
              EXPECT_EQ (p.linkAnchorBody.load(), -4.5f);
              EXPECT_EQ (p.linkAnchorNeck.load(), 5.0f);
          } },
        { "lower-case root is accepted", [] (auto& x) { x.setTagName ("params"); },
          [] (auto& p) { EXPECT_EQ (plain (p, "mix"), 42.5f); } },
        { "unknown content is kept and saved again",
          [] (auto& x) {
              x.setAttribute ("futureFlag", "yes");
              x.createNewChildElement ("PARAM")->setAttribute ("id", "notAParameter");
          },
          [] (auto& p) {
              const auto text = xmlTextOf (save (p));
              EXPECT_NE (text.find ("futureFlag=\"yes\""), std::string::npos);
              EXPECT_NE (text.find ("id=\"notAParameter\""), std::string::npos);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OrvelAudioProcessor source, target;
        source.setCurrentProgram (3);
        disturb (source);                     // anchors -4.5 / 2.5, LINK on
        setPlain (source, "bodyLevel", -7.0f);
        setPlain (source, "neckLevel", 5.0f);
        const auto blob = editedBlob (source, c.edit);

        target.setCurrentProgram (7);
        restoreBytes (target, blob);

        // Only the index is restored, never the preset's values.
        EXPECT_EQ (plain (target, "ompf"), 7.5f);
        c.check (target);
        for (auto* id : orvel::ids::all)
            EXPECT_TRUE (std::isfinite (plain (target, id))) << id;
    }
}

// Blobs that must leave the processor exactly as it was.
TEST (State, MalformedBlobsChangeNothing)
{
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>";
    auto withMagic = [&] (std::uint32_t magic) { auto b = envelope (good); putLE32 (b, 0, magic); return b; };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<PARAMS>";

    struct Case { const char* what; std::vector<std::uint8_t> blob; };
    const Case cases[] = {
        { "empty", {} },
        { "header only", [&] { auto b = envelope (good); b.resize (8); return b; }() },
        { "wrong magic", withMagic (0x21324357u) },
        { "zero length", envelope (good, 0) },
        { "negative length", envelope (good, 0xFFFFFFFFu) },
        { "length cuts the text short", envelope (good, 20) },
        { "text starts with a zero byte", envelope (std::string ("\0", 1) + good) },
        { "not XML", envelope ("just some words") },
        { "unterminated element", envelope ("<PARAMS><PARAM id=\"mix\" value=\"10.0\"") },
        { "another root", envelope ("<STATE><PARAM id=\"mix\" value=\"10.0\"/></STATE>") },
        { "attribute given twice", envelope ("<PARAMS><PARAM id=\"mix\" value=\"10.0\" value=\"20.0\"/></PARAMS>") },
        { "attribute given twice, far apart", envelope ("<PARAMS" + numberedAttributes (1000) + " a0=\"x\"/>") },
        { "attribute given twice, once as binary",
          envelope ("<PARAMS linkAnchorBody=\"1\" base64:linkAnchorBody=\"" + juce::MemoryBlock ("abcd", 4).toBase64Encoding().toStdString()
                    + "\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "binary attribute of negative size", envelope ("<PARAMS base64:x=\"-1.AAAA\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "binary attribute of 2 GB", envelope ("<PARAMS base64:x=\"2000000000.AAAA\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "character reference cut off by the end", envelope ("<PARAMS a=\"&#x4") },
        { "malformed UTF-8", envelope ("<PARAMS a=\"\x80\xc3\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "document type declaration",
          envelope ("<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY a \"&a;&a;\">]><PARAMS x=\"&a;\"/>") },
        { "document type declaration without entities", envelope ("<!DOCTYPE PARAMS><PARAMS><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "cut inside the root's name", envelope ("<PARAMS") },
        { "cut inside the root's start tag", envelope ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS currentProgram=\"0\"") },
        { "undefined entity", envelope ("<PARAMS a=\"&nope;\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "end tag of another element", envelope ("<PARAMS><PARAM id=\"mix\" value=\"10.0\"></PARAMS></PARAM>") },
        { "a second root", envelope ("<PARAMS/><PARAMS><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>") },
        { "nesting far beyond any real state", envelope (deep) },
        { "nesting one deeper than a state may", envelope (nested (orvel::StateDocumentLimits::depth + 1)) },
        { "more elements than a state may hold",
          envelope ("<PARAMS>" + repeated ("<PARAM id=\"u#\"/>", (int) orvel::StateDocumentLimits::elements) + "</PARAMS>") },
    };

    OrvelAudioProcessor p;
    p.setCurrentProgram (4);
    disturb (p);
    const auto before = xmlTextOf (save (p));
    HostRecorder host;
    p.addListener (&host);

    for (const auto& c : cases)
    {
        restoreBytes (p, c.blob);
        EXPECT_EQ (xmlTextOf (save (p)), before) << c.what;
    }
    p.setStateInformation (nullptr, 100);
    EXPECT_TRUE (host.paramChanges.empty());
    p.removeListener (&host);
}

// Envelope quirks that are still read, within the size a state may have.
TEST (State, EnvelopeToleratesLengthBeyondDataTrailingBytesAndSize)
{
    const std::string text = "<PARAMS currentProgram=\"2\"><PARAM id=\"mix\" value=\"10.0\"/></PARAMS>";
    auto trailing = envelope (text);
    trailing.insert (trailing.end(), { 'j', 'u', 'n', 'k', 0 });
    const auto padded = envelope ("<PARAMS currentProgram=\"2\">" + std::string (200 << 10, ' ')
                                  + "<PARAM id=\"mix\" value=\"10.0\"/></PARAMS>");

    for (const auto& blob : { envelope (text, 1u << 30), trailing, padded })
    {
        OrvelAudioProcessor p;
        restoreBytes (p, blob);
        EXPECT_EQ (plain (p, "mix"), 10.0f);
        EXPECT_EQ (p.getCurrentProgram(), 2);
    }
}

// A/B: the snapshots are plain trees of the processor, untouched by presets and restores.
TEST (State, SnapshotsRestoreASettingAndSurviveOtherChanges)
{
    OrvelAudioProcessor p;
    p.setCurrentProgram (6);
    disturb (p);
    const auto values = allPlain (p);

    p.abState[0] = p.stateWithExtras();
    p.abSlot = 1;
    const auto snapshot = p.abState[0].createCopy();

    // Presets, restores and edits leave the stored snapshot and slot alone.
    p.setCurrentProgram (1);
    setPlain (p, "bodyLevel", 8.0f);
    setPlain (p, "link", 0.0f);
    setPlain (p, "link", 1.0f); // new anchors 8 / 0
    OrvelAudioProcessor fresh;
    restore (p, save (fresh));
    EXPECT_EQ (p.abSlot, 1);
    EXPECT_TRUE (p.abState[0].isEquivalentTo (snapshot));
    EXPECT_FALSE (p.abState[1].isValid());

    // Applying a copy brings the setting and anchors back but not the preset index.
    p.setCurrentProgram (2);
    p.applyState (p.abState[0].createCopy());
    EXPECT_EQ (allPlain (p), values);
    EXPECT_EQ (p.linkAnchorBody.load(), -4.5f);
    EXPECT_EQ (p.linkAnchorNeck.load(), 2.5f);
    EXPECT_EQ (p.getCurrentProgram(), 2);

    // The snapshot is a copy, not the live tree.
    setPlain (p, "mix", 1.0f);
    EXPECT_TRUE (p.abState[0].isEquivalentTo (snapshot));

    // An empty slot applied by mistake changes nothing.
    const auto before = allPlain (p);
    p.applyState (p.abState[1]);
    EXPECT_EQ (allPlain (p), before);
}

// A state wider than any real one is refused whole; one with many extra attributes within reason
// keeps them all and saves back the text it came from.
TEST (State, ExtraAttributesAreKeptWithinABound)
{
    struct Case
    {
        const char* what;
        const char* element; // the extra attributes follow this text
        int count;
        bool accepted;
    };
    const Case cases[] = {
        { "2,000 on the root", "<PARAMS", 2000, true },
        { "2,000 on a child", "<PARAM id=\"mix\"", 2000, true },
        { "5,000 on the root", "<PARAMS", 5000, false },
        { "20,000 on the root", "<PARAMS", 20000, false },
        { "80,000 on the root", "<PARAMS", 80000, false },
        { "80,000 on a child", "<PARAM id=\"mix\"", 80000, false },
    };

    DisturbedSource source;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = source.savedWith (c.element, numberedAttributes (c.count));
        ASSERT_FALSE (text.empty());

        OrvelAudioProcessor target;
        const auto before = xmlTextOf (save (target));
        restoreBytes (target, envelope (text));
        const auto after = xmlTextOf (save (target));
        // Compared as a whole, but not printed: the texts run to megabytes.
        if (c.accepted)
        {
            EXPECT_TRUE (after == text) << "saved again: " << after.size() << " bytes of " << text.size();
            EXPECT_EQ (allPlain (target), allPlain (source.processor));
        }
        else
        {
            EXPECT_TRUE (after == before) << "saved again: " << after.size() << " bytes, " << before.size() << " before";
        }
    }
}

// An anchor is clamped into the level range, and one that is not a number counts as missing. The
// band levels are heard as a host would hear them: BODY carries a 20 Hz tone, NECK an 8 kHz one.
TEST (State, LinkAnchorsStayInTheLevelRange)
{
    struct Case
    {
        const char* body;
        const char* neck;
        float anchorBody, anchorNeck; // after the restore
        double bodyDb, neckDb;        // what each band plays at
    };
    // Levels -4.5 (BODY) and 2.5 (NECK), LINK on.
    const Case cases[] = {
        { "1e30", "1e30", 12.0f, 12.0f, -14.0, -14.0 },
        { "40", "40", 12.0f, 12.0f, -14.0, -14.0 },
        { "1e300", "-1e300", 12.0f, -24.0f, 12.0, -14.0 },
        { "-40", "-40", -24.0f, -24.0f, 12.0, 12.0 },
        { "nan", "nan", -4.5f, 2.5f, -4.5, 2.5 },
        { "inf", "-inf", -4.5f, 2.5f, -4.5, 2.5 },
        { "abc", "", -4.5f, 2.5f, -4.5, 2.5 },
        { " ", "dB", -4.5f, 2.5f, -4.5, 2.5 },
        { "1e4294967297", "-1e4294967297", -4.5f, 2.5f, -4.5, 2.5 },
        { "1e-4294967295", "-6", 0.0f, -6.0f, 4.0, -2.0 },
        { "-6", "3", -6.0f, 3.0f, -5.0, 4.0 },
        { "12", "-24", 12.0f, -24.0f, 12.0, -14.0 },
    };

    const double rate = 48000.0;
    const int length = 24000, measured = 12000; // the last five cycles of 20 Hz
    auto in = orvel::test::makeSignal (2, length, rate, 20.0, 0.1f);
    const auto neckTone = orvel::test::makeSignal (2, length, rate, 8000.0, 0.1f);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) length; ++i)
            in[ch][i] += neckTone[ch][i];
    auto bandsDb = [&] (orvel::test::Host& h)
    {
        const auto out = h.run (in, 480);
        const auto db = [&] (double freq) { return 20.0 * std::log10 (orvel::test::toneAmplitude (out, freq, rate, measured) / 0.1); };
        return std::pair { db (20.0), db (8000.0) };
    };

    OrvelAudioProcessor source;
    setPlain (source, "xover", 200.0f);
    setPlain (source, "bodyLevel", -4.5f);
    setPlain (source, "neckLevel", 2.5f);
    setPlain (source, "link", 1.0f);

    // Unlinked bands at 0 dB: the reference the levels are heard against.
    orvel::test::Host reference;
    reference.set ("xover", 200.0f);
    const auto [body0, neck0] = bandsDb (reference);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.body << " / " << c.neck);
        const auto blob = editedBlob (source, [&] (juce::XmlElement& x) {
            x.setAttribute ("linkAnchorBody", c.body);
            x.setAttribute ("linkAnchorNeck", c.neck);
        });
        orvel::test::Host h;
        restoreBytes (h.processor, blob);
        EXPECT_EQ (h.processor.linkAnchorBody.load(), c.anchorBody);
        EXPECT_EQ (h.processor.linkAnchorNeck.load(), c.anchorNeck);
        EXPECT_EQ (plain (h.processor, "bodyLevel"), -4.5f);
        EXPECT_EQ (plain (h.processor, "neckLevel"), 2.5f);

        const auto [body, neck] = bandsDb (h);
        EXPECT_NEAR (body - body0, c.bodyDb, 0.05);
        EXPECT_NEAR (neck - neck0, c.neckDb, 0.05);

        // What is saved again is what plays.
        OrvelAudioProcessor again;
        restore (again, save (h.processor));
        EXPECT_EQ (again.linkAnchorBody.load(), c.anchorBody);
        EXPECT_EQ (again.linkAnchorNeck.load(), c.anchorNeck);
    }
}

namespace
{
std::unique_ptr<juce::XmlElement> savedXml (OrvelAudioProcessor& p) { return juce::parseXML (juce::String (xmlTextOf (save (p)))); }

// The saved state has our own root and one PARAM child per parameter, carrying the value that plays;
// of children with unknown ids, only those listed, in that order.
void expectSavesWhatPlays (OrvelAudioProcessor& p, const std::vector<std::string>& unknownIds)
{
    const auto xml = savedXml (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    std::map<std::string, int> known;
    std::vector<std::string> unknown;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumChildElements(), 0);
        const auto id = child->getStringAttribute ("id").toStdString();
        if (p.apvts.getParameter (id) == nullptr)
        {
            unknown.push_back (id);
            continue;
        }
        ++known[id];
        EXPECT_EQ (child->getStringAttribute ("value").toStdString(), numberText (plain (p, id.c_str()))) << id;
    }
    EXPECT_EQ (known.size(), (size_t) orvel::ids::count);
    for (const auto& [id, n] : known)
        EXPECT_EQ (n, 1) << id;
    EXPECT_EQ (unknown, unknownIds);
}

juce::XmlElement& addChild (juce::XmlElement& root, const char* tag, const char* id, const char* value)
{
    auto* c = root.createNewChildElement (tag);
    if (id != nullptr)
        c->setAttribute ("id", id);
    if (value != nullptr)
        c->setAttribute ("value", value);
    return *c;
}
} // namespace

// Whatever a restored state held, what is saved again is exactly the setting that plays: one child per
// parameter with its live value, duplicates and stray children gone, and a value with no number read
// as missing.
TEST (State, SavedStateHoldsOneChildPerParameterWithTheValueThatPlays)
{
    struct Case
    {
        std::string what;
        std::function<void (juce::XmlElement&)> edit;
        std::vector<std::pair<const char*, float>> plays; // where the setting differs from the source's
        std::vector<std::string> unknownIds = {};
        std::function<void (const juce::XmlElement&)> checkSaved = {};
    };

    std::vector<Case> cases = {
        { "a parameter given twice plays and saves the later value",
          [] (auto& x) {
              setValueText (x, "xover", "50");
              addChild (x, "PARAM", "xover", "150");
          },
          { { "xover", 150.0f } }, {},
          [] (auto& saved) { EXPECT_EQ (saved.getChildElement (saved.getNumChildElements() - 1)->getStringAttribute ("id"), "xover"); } },
        { "of 480 copies the last plays and is the one saved",
          [] (auto& x) {
              x.removeChildElement (childFor (x, "xover"), true);
              for (int i = 0; i < 479; ++i)
                  addChild (x, "PARAM", "xover", juce::String (30 + i % 170).toRawUTF8());
              addChild (x, "PARAM", "xover", "150");
          },
          { { "xover", 150.0f } } },
        { "children without an id are dropped",
          [] (auto& x) {
              addChild (x, "PARAM", nullptr, "3");
              addChild (x, "PARAM", "", "3");
          },
          {} },
        { "a nested state is dropped",
          [] (auto& x) {
              auto& nested = addChild (x, "PARAMS", nullptr, nullptr);
              nested.setAttribute ("currentProgram", 1);
              addChild (nested, "PARAM", "mix", "1");
          },
          {} },
        { "an unknown child given twice keeps its last copy",
          [] (auto& x) {
              addChild (x, "PARAM", "future", "1");
              addChild (x, "PARAM", "other", "5");
              addChild (x, "PARAM", "future", "2");
          },
          {}, { "other", "future" },
          [] (auto& saved) { EXPECT_EQ (saved.getChildByAttribute ("id", "future")->getStringAttribute ("value"), "2"); } },
        { "a child of another type with a parameter's id is saved as that parameter's child",
          [] (auto& x) { addChild (x, "Knob", "squeeze", "6.5"); }, { { "squeeze", 6.5f } } },
        { "a child without a value saves the default", [] (auto& x) { childFor (x, "mix")->removeAttribute ("value"); },
          { { "mix", 100.0f } } },
        { "a lower-case root saves as our own", [] (auto& x) { x.setTagName ("params"); }, {} },
        { "a number followed by text keeps its number", [] (auto& x) { setValueText (x, "xover", "150Hz"); },
          { { "xover", 150.0f } } },
        { "a value beyond the range saves the value it is held at", [] (auto& x) { setValueText (x, "xover", "1000"); },
          { { "xover", 200.0f } } },
    };
    // A value text with no number is a missing value: the default, whatever the parameter held before.
    for (const char* text : { "abc", "", "  ", "-", ".", "e5", "+-1" })
        cases.push_back ({ std::string ("value text '") + text + "'",
                           [text] (auto& x) {
                               setValueText (x, "xover", text);
                               setValueText (x, "master", text);
                               setValueText (x, "bodySolo", text);
                           },
                           { { "xover", 100.0f }, { "master", 0.0f }, { "bodySolo", 0.0f } } });

    OrvelAudioProcessor source;
    disturb (source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto blob = editedBlob (source, c.edit);

        // The target already holds the range's top for "xover" and has moved "mix" away and back to its
        // default, and has saved since: a restore that leaves either value as it was changes nothing.
        OrvelAudioProcessor target;
        setPlain (target, "xover", 200.0f);
        setPlain (target, "mix", 50.0f);
        setPlain (target, "mix", 100.0f);
        save (target);
        restoreBytes (target, blob);

        auto expected = allPlain (source);
        for (const auto& [id, v] : c.plays)
            expected[id] = v;
        EXPECT_EQ (allPlain (target), expected);
        expectSavesWhatPlays (target, c.unknownIds);
        if (c.checkSaved)
            c.checkSaved (*savedXml (target));

        // The saved state plays the same again and saves the same text.
        OrvelAudioProcessor again;
        restore (again, save (target));
        EXPECT_EQ (allPlain (again), expected);
        EXPECT_EQ (xmlTextOf (save (again)), xmlTextOf (save (target)));
    }
}

// Content this version does not know (a newer version's) rides along only within a small budget: the
// first of it in document order, never megabytes of it.
TEST (State, UnknownContentIsKeptOnlyWithinABudget)
{
    struct Case
    {
        const char* what;
        const char* after; // the content goes in right after the first place this text appears
        std::string content;
        std::vector<std::string> names; // attribute names or child ids in the content, in order
        size_t keptAtLeast;             // how many of the first of them are kept
    };

    // `count` copies of `pattern` with '#' as the index and '$' as `width` x's.
    auto repeated = [] (const char* pattern, int count, int width)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += juce::String (pattern).replace ("#", juce::String (i)).replace ("$", juce::String::repeatedString ("x", width)).toStdString();
        return s;
    };
    auto numbered = [] (const char* prefix, int count)
    {
        std::vector<std::string> v;
        for (int i = 0; i < count; ++i)
            v.push_back (prefix + std::to_string (i));
        return v;
    };
    // Past the budget, within what a state may hold.
    const std::string large (40 << 10, 'x'), longName (40 << 10, 'n');
    const char* root = "<PARAMS";
    const char* children = "\">"; // the end of the root's start tag

    const Case cases[] = {
        { "a 40 kB attribute on the root", root, " junk=\"" + large + "\"", { "junk" }, 0 },
        { "a 40 kB attribute name on the root", root, " " + longName + "=\"1\"", { longName }, 0 },
        { "a 40 kB attribute on a parameter's child", "<PARAM id=\"mix\"", " junk=\"" + large + "\"", { "junk" }, 0 },
        { "a 40 kB unknown child", children, "<PARAM id=\"future\" value=\"" + large + "\"/>", { "future" }, 0 },
        { "many small attributes on the root", root, repeated (" k#=\"$\"", 50, 1000), numbered ("k", 50), 3 },
        { "many small unknown children", children, repeated ("<PARAM id=\"u#\" value=\"$\"/>", 50, 1000), numbered ("u", 50), 3 },
    };

    DisturbedSource source;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = source.savedWith (c.after, c.content);
        ASSERT_FALSE (text.empty());

        OrvelAudioProcessor target;
        restoreBytes (target, envelope (text));
        EXPECT_EQ (allPlain (target), allPlain (source.processor));
        EXPECT_EQ (target.getCurrentProgram(), 3);

        // Not printed: the texts run to megabytes.
        const auto after = xmlTextOf (save (target));
        EXPECT_TRUE (after.size() < source.saved.size() + (64 << 10)) << "saved again: " << after.size() << " bytes";

        // What is kept is the first of it, in order.
        const auto xml = juce::parseXML (juce::String (after));
        ASSERT_NE (xml, nullptr);
        size_t kept = 0;
        for (size_t i = 0; i < c.names.size(); ++i)
        {
            const juce::String name (c.names[i]);
            const bool here = xml->hasAttribute (name) || childFor (*xml, name.toRawUTF8()) != nullptr
                              || childFor (*xml, "mix")->hasAttribute (name);
            if (kept < i)
            {
                EXPECT_FALSE (here) << name.substring (0, 20) << " kept after a dropped one";
            }
            kept += here ? 1 : 0;
        }
        EXPECT_GE (kept, c.keptAtLeast);
        EXPECT_LT (kept, c.names.size());
    }
}

// Texts that made JUCE's XML reader spin forever: a processing instruction followed by text inside an
// element. Each load runs in a child process under an alarm, so a regression fails instead of hanging,
// and must end with the document read as it is.
TEST (StateDeathTest, AnInstructionFollowedByTextLoadsInTime)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    struct Case
    {
        const char* text;
        float mix; // after the load; 50 before it
    };
    const Case cases[] = {
        { "<PARAMS><?x?>a</PARAMS>", 100.0f },
        { "<PARAMS> <?x?> a</PARAMS>", 100.0f },
        { "<PARAMS><PARAM id=\"mix\" value=\"10\"/><future><?x?>a</future></PARAMS>", 10.0f },
        { "<PARAMS><PARAM id=\"mix\" value=\"10\"/><PARAM id=\"future\"><?x?>a</PARAM></PARAMS>", 10.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EXIT (
            {
                signal (SIGALRM, SIG_DFL);
                alarm (20);
                OrvelAudioProcessor p;
                setPlain (p, "mix", 50.0f);
                restoreBytes (p, envelope (c.text));
                std::_Exit (plain (p, "mix") == c.mix ? 0 : 1);
            },
            testing::ExitedWithCode (0), "");
    }
}

// A state cut short anywhere, as by a short write, is refused and changes nothing.
TEST (State, EveryCutOfASavedStateChangesNothing)
{
    DisturbedSource source;
    const auto full = envelope (source.savedWith ("\">", "<PARAM id=\"future\" value=\"1\"><inner/></PARAM>"));

    OrvelAudioProcessor p;
    p.setCurrentProgram (4);
    setPlain (p, "mix", 12.0f);
    const auto before = save (p);
    HostRecorder host;
    p.addListener (&host);

    std::vector<std::size_t> accepted; // text bytes kept, for each cut that loaded
    for (std::size_t kept = 1; 8 + kept + 1 < full.size(); ++kept)
    {
        const std::vector<std::uint8_t> cut (full.begin(), full.begin() + (std::ptrdiff_t) (8 + kept));
        const auto heard = host.paramChanges.size();
        restoreBytes (p, cut);
        if (host.paramChanges.size() != heard)
            accepted.push_back (kept);
    }
    p.removeListener (&host);
    EXPECT_EQ (accepted, std::vector<std::size_t> {}) << "of " << full.size() - 9 << " bytes";
    EXPECT_TRUE (save (p) == before);
}

namespace
{
// `count` distinct short names: a, b, ..., z, aa, ab, ...
std::string shortAttributes (int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
    {
        std::string name;
        for (int n = i + 1; n > 0; n = (n - 1) / 26)
            name.insert (name.begin(), (char) ('a' + (n - 1) % 26));
        s += " " + name + "=\"\"";
    }
    return s;
}
} // namespace

// Whatever odd state is accepted, its save loads into another instance as the same setting, which saves
// the same bytes again: a project reopens as it was saved.
TEST (State, WhatIsSavedLoadsAsTheSameSettingAndSavesTheSameBytes)
{
    DisturbedSource source;
    const std::string mix = "<PARAM id=\"mix\" value=\"30\"/>";
    const auto limits = orvel::StateDocumentLimits();
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "a value that spells base64: through a reference", "<PARAMS note=\"base64&#58;\">" + mix + "</PARAMS>" },
        { "4,100 '=' written as references", "<PARAMS eq=\"" + juce::String::repeatedString ("&#61;", 4100).toStdString() + "\">" + mix + "</PARAMS>" },
        { "481 unknown children", "<PARAMS>" + mix + repeated ("<PARAM id=\"u#\"/>", 481) + "</PARAMS>" },
        { "more unknown children than a save has room for",
          "<PARAMS>" + mix + repeated ("<PARAM id=\"u#\"/>", (int) limits.elements - 2) + "</PARAMS>" },
        { "more unknown attributes than a save has room for",
          "<PARAMS" + shortAttributes ((int) limits.attributes - 2) + ">" + mix + "</PARAMS>" },
        { "2,000 attributes on the root", source.savedWith ("<PARAMS", numberedAttributes (2000)) },
        { "unknown children past the byte budget",
          source.savedWith ("\">", repeated ("<PARAM id=\"u#\" value=\"" + std::string (1000, 'x') + "\"/>", 50)) },
        // Saved as the largest state we write: JUCE writes each quote as `&quot;`.
        { "as many quotes as the budget keeps", "<PARAMS q=\"" + juce::String::repeatedString ("&quot;", 32000).toStdString() + "\">" + mix + "</PARAMS>" },
        { "references, quotes and characters outside ASCII",
          "<PARAMS x=\"&lt;&amp;&quot;&gt;'&#9;&#10;&#13;&#233;&#x10FFFF;&#127;\" y='\"'>" + mix + "</PARAMS>" },
        { "line breaks and tabs inside values", "<PARAMS x=\"a\tb\r\nc\">" + mix + "</PARAMS>" },
        { "names outside ASCII",
          "<PARAMS \xc3\xa9t\xc3\xa9=\"1\"><PARAM id=\"mix\" value=\"30\" \xc3\xb1=\"2\"/><PARAM id=\"\xc3\xbc\"><\xc3\x9c/></PARAM></PARAMS>" },
        { "names with colons, as namespaces would have them",
          "<PARAMS xmlns=\"urn:a\" xmlns:b=\"urn:b\" b:c=\"1\"><PARAM id=\"mix\" value=\"30\" b:d=\"2\"/><PARAM id=\"q\" b:e=\"3\"/></PARAMS>" },
        { "instructions, comments, text and character data everywhere",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><?x y?><!-- c --><PARAMS>text<?x?>more<![CDATA[<PARAM id=\"mix\" value=\"1\"/>]]>"
          "<PARAM id=\"mix\" value=\"30\"><?x?>a</PARAM><PARAM id=\"future\"><?x?>b<inner>c</inner></PARAM></PARAMS><!-- after --><?x?> " },
        { "a byte-order mark", "\xef\xbb\xbf<PARAMS>" + mix + "</PARAMS>" },
        { "unknown content as deep as a state may nest", nested (limits.depth, mix) },
        { "another type with a parameter's id, duplicates and extra attributes on a parameter",
          "<PARAMS><Knob id=\"squeeze\" value=\"6.5\"/><PARAM id=\"mix\" value=\"1\" a=\"1\"/><PARAM id=\"mix\" value=\"30\" b=\"2\"/>"
          "<PARAM id=\"u\" value=\"1\"/><PARAM id=\"u\" value=\"2\"/><PARAM value=\"3\"/></PARAMS>" },
        { "no numbers and huge exponents",
          "<PARAMS currentProgram=\"5e4294967296\" linkAnchorBody=\"abc\" linkAnchorNeck=\"1e-4294967295\">"
          "<PARAM id=\"mix\" value=\"2e-4294967295\"/><PARAM id=\"xover\" value=\"\"/><PARAM id=\"master\" value=\"-0.0\"/></PARAMS>" },
        { "a base64 attribute name written as text", "<PARAMS base64=\"x\" b-a-s-e-6-4=\"base64:\">" + mix + "</PARAMS>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_FALSE (c.text.empty());
        OrvelAudioProcessor first, second;
        HostRecorder firstHost, secondHost;
        first.addListener (&firstHost);
        second.addListener (&secondHost);

        restoreBytes (first, envelope (c.text));
        const auto saved = save (first);
        restore (second, saved);
        first.removeListener (&firstHost);
        second.removeListener (&secondHost);
        if (firstHost.paramChanges.empty() || secondHost.paramChanges.empty())
        {
            ADD_FAILURE() << (firstHost.paramChanges.empty() ? "not accepted" : "its save was refused");
            continue;
        }

        EXPECT_EQ (allPlain (second), allPlain (first));
        EXPECT_EQ (second.getCurrentProgram(), first.getCurrentProgram());
        EXPECT_EQ (second.linkAnchorBody.load(), first.linkAnchorBody.load());
        EXPECT_EQ (second.linkAnchorNeck.load(), first.linkAnchorNeck.load());
        // Not printed whole: the texts run to tens of kB.
        const auto again = xmlTextOf (save (second));
        EXPECT_TRUE (again == xmlTextOf (saved)) << again.substr (0, 2000) << "\nwas\n" << xmlTextOf (saved).substr (0, 2000);
    }
}
