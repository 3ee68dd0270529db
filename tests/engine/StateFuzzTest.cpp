/*
 * Loads mutated copies of four seed states into one long-lived processor and checks it after each
 * load. The mutator copies a seed and edits it for a few rounds, as raw bytes or as XML text
 * inside the envelope. Listener notifications tell the test whether a blob was taken. A refused
 * blob must leave the save unchanged, while an accepted one becomes the new baseline and is loaded
 * into a second processor for comparison. The random engine and both processors carry over between
 * iterations, so a failing iteration is reproduced by running from the start with the same seed.
 */
#include <gtest/gtest.h>
#include "StateTestUtil.h"

#include <cmath>
#include <cstdlib>
#include <random>

using namespace statetest;

// A seeded mutator over saved states: whatever a host hands back, the processor stays valid, a refused
// state changes nothing, and an accepted one saves as a state that reads back as the same setting and
// saves as the same bytes.
// ORVEL_STATE_FUZZ_ITERATIONS and ORVEL_STATE_FUZZ_SEED override the CI defaults for longer local runs.
namespace
{
using Bytes = std::vector<std::uint8_t>;

// Unset or empty gives the fallback. The value is read in base 10, so a seed goes in as the
// decimal number the trace prints; one written as 0x10 would read as 0.
unsigned long envOr (const char* name, unsigned long fallback)
{
    const char* v = std::getenv (name);
    return v != nullptr && *v != 0 ? std::strtoul (v, nullptr, 10) : fallback;
}

// These go between the quotes unescaped. Some stay well-formed and test number parsing (not
// finite, too large, no number), while a bare < or &, a bad reference or a broken UTF-8 sequence
// tests the XML reader instead.
const char* const kOddValues[] = {
    "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999", "3.5e38", "-3.4e39", "1e-50", "", " ",
    "abc", "0x1F", "-0", "99999999999999999999", "-2147483648", "12", "-1", "0.5", "1e5", "&amp;", "&#0;",
    "&#x110000;", "&#xFFFFFFFF;", "&#99999999999;", "&lt;PARAMS&gt;", "\xff\xfe", "\xc3", "<", "&unknown;", "&",
};

const char* const kIds[] = { "mix", "link", "bodyLevel", "neckLevel", "bypass", "gritColor", "lowCut", "nope", "", "MIX" };

class Mutator
{
public:
    // The corpus is held by reference, so the caller's vector must outlive the mutator. Only the
    // low 32 bits of the seed matter to mt19937.
    Mutator (unsigned long seed, const std::vector<Bytes>& seeds) : rng ((std::mt19937::result_type) seed), corpus (seeds) {}

    Bytes next()
    {
        // A copy, so edits never build up in the corpus; they pile up only over the one to four
        // rounds of this blob.
        auto b = corpus[below (corpus.size())];
        const auto rounds = 1 + below (4);
        for (std::size_t r = 0; r < rounds; ++r)
        {
            switch (below (7))
            {
                case 0: flipBits (b); break;
                // Can cut down to nothing, so each edit must cope with an empty or very short blob
                // in a later round.
                case 1: b.resize (below (b.size() + 1)); break;
                case 2: splice (b); break;
                case 3: editLength (b); break;
                case 4: editAttribute (b); break;
                case 5: editElements (b); break;
                default: insertBytes (b); break;
            }
        }
        return b;
    }

private:
    std::mt19937 rng;
    const std::vector<Bytes>& corpus;

    // Uniform in 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest size.
    std::size_t below (std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); }

    // The stored length leaves out the 8 bytes before the text and the one byte after it: a
    // 109-byte blob stores 100.
    static void fixLength (Bytes& b)
    {
        if (b.size() >= 9)
            putLE32 (b, 4, (std::uint32_t) (b.size() - 9));
    }

    void flipBits (Bytes& b)
    {
        for (std::size_t k = 0, n = 1 + below (8); k < n && ! b.empty(); ++k)
            b[below (b.size())] ^= (std::uint8_t) (1u << below (8));
    }

    void splice (Bytes& b)
    {
        const auto& other = corpus[below (corpus.size())];
        const auto from = below (other.size() + 1);
        const auto len = below (other.size() - from + 1);
        const auto at = below (b.size() + 1);
        // Half the time the piece overwrites, otherwise it is only inserted. The clamp keeps the
        // erase inside the blob: with 10 bytes, at 7 and len 5, three bytes go and five come in,
        // leaving 12.
        const auto replace = below (2) != 0 ? std::min (len, b.size() - at) : 0;
        b.erase (b.begin() + (std::ptrdiff_t) at, b.begin() + (std::ptrdiff_t) (at + replace));
        b.insert (b.begin() + (std::ptrdiff_t) at, other.begin() + (std::ptrdiff_t) from, other.begin() + (std::ptrdiff_t) (from + len));
    }

    void editLength (Bytes& b)
    {
        if (b.size() < 8)
            b.resize (8);
        const auto real = (std::uint32_t) (b.size() >= 9 ? b.size() - 9 : 0);
        // The lengths sit around the true one and at the signed and unsigned 32-bit edges. real +
        // 1 takes in the final byte and real + 2 claims one byte beyond the blob; with real at 0,
        // real - 1 wraps to 0xFFFFFFFF.
        const std::uint32_t choices[] = { 0u, 1u, real, real + 1, real + 2, real - 1, real / 2, 0x7FFFFFFFu, 0x80000000u,
                                          0xFFFFFFFFu, (std::uint32_t) rng() };
        putLE32 (b, 4, choices[below (std::size (choices))]);
    }

    // Runs to the end of the blob, so the trailing byte is part of the string and setText puts it
    // back.
    std::string text (const Bytes& b) const { return b.size() > 8 ? std::string (b.begin() + 8, b.end()) : std::string(); }

    void setText (Bytes& b, const std::string& t)
    {
        b.resize (8);
        b.insert (b.end(), t.begin(), t.end());
        // One time in four the old length stays, so an edit that changed the text's size also
        // leaves a length that disagrees with it.
        if (below (4) != 0)
            fixLength (b);
    }

    void editAttribute (Bytes& b)
    {
        auto t = text (b);
        std::vector<std::size_t> starts;
        for (auto pos = t.find ("=\""); pos != std::string::npos; pos = t.find ("=\"", pos + 2))
            starts.push_back (pos + 2);
        if (starts.empty())
            return;
        // An empty value has end equal to start, and the replacement is then simply inserted. A
        // value whose closing quote was cut off is left alone.
        const auto start = starts[below (starts.size())];
        const auto end = t.find ('"', start);
        if (end == std::string::npos)
            return;
        std::string replacement = kOddValues[below (std::size (kOddValues))];
        // A third of the time an id goes in instead, which can make a duplicate, unknown or
        // wrongly cased id, or put a word where a number belongs.
        if (below (3) == 0)
            replacement = kIds[below (std::size (kIds))];
        t.replace (start, end - start, replacement);
        setText (b, t);
    }

    void editElements (Bytes& b)
    {
        auto t = text (b);
        std::vector<std::pair<std::size_t, std::size_t>> elements;
        // The space after PARAM keeps the root, PARAMS, out. An element that is not self-closed
        // reaches to the next "/>", so the ranges found may overlap.
        for (auto pos = t.find ("<PARAM "); pos != std::string::npos; pos = t.find ("<PARAM ", pos + 1))
            if (const auto close = t.find ("/>", pos); close != std::string::npos)
                elements.emplace_back (pos, close + 2 - pos);

        switch (below (5))
        {
            case 0: // duplicate one child elsewhere
                if (! elements.empty())
                {
                    const auto [pos, len] = elements[below (elements.size())];
                    const auto [at, unused] = elements[below (elements.size())];
                    (void) unused;
                    t.insert (at, t.substr (pos, len));
                }
                break;
            case 1: // drop one child
                if (! elements.empty())
                {
                    const auto [pos, len] = elements[below (elements.size())];
                    t.erase (pos, len);
                }
                break;
            case 2: // wrap part of the text in nested elements
            {
                const auto depth = 1 + below (below (2) != 0 ? 8 : 2000);
                std::string open, close;
                for (std::size_t i = 0; i < depth; ++i)
                {
                    open += "<PARAM id=\"x\">";
                    close += "</PARAM>";
                }
                const auto at = below (t.size() + 1);
                t.insert (at, open);
                // Half the time the closing tags are left out. The offset is drawn after the
                // opening tags went in, so it can overshoot: 100 characters, at 40 and 13 inserted
                // give 53 to 126, cut to the new size of 113.
                if (below (2) != 0)
                    t.insert (std::min (t.size(), at + open.size() + below (t.size() - at + 1)), close);
                break;
            }
            case 3: // rename the root
            {
                const char* names[] = { "params", "PARAMSX", "PARAM", "", "pArAmS" };
                // Six characters are the name without its bracket. Only the opening tag changes,
                // so a separate closing tag no longer matches it.
                if (const auto pos = t.find ("<PARAMS"); pos != std::string::npos)
                    t.replace (pos + 1, 6, names[below (std::size (names))]);
                break;
            }
            default: // a zero byte somewhere in the text
                t.insert (below (t.size() + 1), 1, '\0');
                break;
        }
        setText (b, t);
    }

    void insertBytes (Bytes& b)
    {
        const auto at = below (b.size() + 1);
        Bytes chunk (1 + below (16));
        for (auto& c : chunk)
            c = (std::uint8_t) rng();
        b.insert (b.begin() + (std::ptrdiff_t) at, chunk.begin(), chunk.end());
    }
};

struct FiniteRecorder : juce::AudioProcessorListener
{
    // heard doubles as the sign that a load was accepted.
    int heard = 0, nonFinite = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float v) override
    {
        ++heard;
        nonFinite += std::isfinite (v) ? 0 : 1;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// The assertions only leave this helper, so the caller wraps it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void expectValid (OrvelAudioProcessor& p)
{
    for (auto* id : orvel::ids::all)
    {
        auto& par = param (p, id);
        const auto v = plain (p, id);
        const auto& range = par.getNormalisableRange();
        ASSERT_TRUE (std::isfinite (v)) << id;
        ASSERT_TRUE (v >= range.start && v <= range.end) << id << " = " << v;
        ASSERT_TRUE (par.getValue() >= 0.0f && par.getValue() <= 1.0f) << id;
    }
    ASSERT_TRUE (std::isfinite (p.linkAnchorBody.load()));
    ASSERT_TRUE (std::isfinite (p.linkAnchorNeck.load()));
    ASSERT_GE (p.getCurrentProgram(), 0);
    ASSERT_LT (p.getCurrentProgram(), p.getNumPrograms());
}
} // namespace

TEST (StateFuzz, MutatedStatesLeaveAValidProcessor)
{
    const auto iterations = envOr ("ORVEL_STATE_FUZZ_ITERATIONS", 60000);
    const auto seed = envOr ("ORVEL_STATE_FUZZ_SEED", 0x0badcafe);

    std::vector<Bytes> seeds;
    {
        OrvelAudioProcessor fresh, busy;
        seeds.push_back (bytesOf (save (fresh)));
        busy.setCurrentProgram (8);
        disturb (busy);
        seeds.push_back (bytesOf (save (busy)));
        // Content the processor does not know, so that mutations also reach what is carried along
        // from a state.
        busy.apvts.state.setProperty ("extra", "kept", nullptr);
        busy.apvts.state.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "unknown", nullptr), nullptr);
        seeds.push_back (bytesOf (save (busy)));
        seeds.push_back (envelope ("<params currentProgram=\"3\" linkAnchorBody=\"nan\"><PARAM id=\"link\" value=\"1\"/></params>"));
    }

    OrvelAudioProcessor p, again;
    FiniteRecorder host, secondHost;
    p.addListener (&host);
    again.addListener (&secondHost);
    Mutator mutator (seed, seeds);
    unsigned long accepted = 0;
    auto saved = save (p);

    for (unsigned long i = 0; i < iterations; ++i)
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed << ", iteration " << i);
        const auto blob = mutator.next();
        const auto heardBefore = host.heard;
        p.setStateInformation (blob.data(), (int) blob.size());
        ASSERT_NO_FATAL_FAILURE (expectValid (p));
        ASSERT_EQ (host.nonFinite, 0);

        // This relies on an accepted state notifying at least one parameter, even if no value
        // differs.
        if (host.heard == heardBefore)
        {
            // Refused: nothing changed.
            ASSERT_TRUE (save (p) == saved);
            continue;
        }

        // Accepted: what is saved now loads into another instance as the same setting, which saves the
        // same bytes again.
        ++accepted;
        // Later refusals are compared with this save, since p keeps the accepted setting.
        saved = save (p);
        const auto secondHeard = secondHost.heard;
        restore (again, saved);
        ASSERT_GT (secondHost.heard, secondHeard) << "the save was refused";
        ASSERT_EQ (allPlain (again), allPlain (p));
        ASSERT_EQ (again.getCurrentProgram(), p.getCurrentProgram());
        ASSERT_EQ (again.linkAnchorBody.load(), p.linkAnchorBody.load());
        ASSERT_EQ (again.linkAnchorNeck.load(), p.linkAnchorNeck.load());
        ASSERT_TRUE (save (again) == saved) << xmlTextOf (save (again)) << "\nsaved again, was\n" << xmlTextOf (saved);
    }
    // The recorders are destroyed before the processors, having been declared after them.
    p.removeListener (&host);
    again.removeListener (&secondHost);
    std::printf ("%lu of %lu mutated states were accepted\n", accepted, iterations);
}
