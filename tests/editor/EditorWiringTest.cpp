// The editor's wiring, checked the way a person reads the window: the widget beside each label shows
// that label's parameter or reading, and no other widget does; moving it moves only that parameter.
// Widgets are found by where they sit on the 1180 x 871 canvas, not by the editor's member names, so a
// binding, a feed or a place swapped between two widgets shows here.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/EditorConstants.h"
#include "editor/PluginEditor.h"
#include "engine/ParameterIds.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using orvel::test::EditorFixture;
using orvel::test::GestureLog;
using orvel::test::pumpMessages;

namespace
{
// How a widget shows its parameter.
enum class Face
{
    slider,    // knob or fader: its value
    readout,   // value box: the number in its text
    segments,  // the selected segment's index
    toggle,    // lit for on
    power,     // lit while "bypass" is off
    crossover, // the overlay's crossover line
    lowCut,    // the overlay's low-cut handle, 0 while off
};

struct Binding
{
    const char* label;
    juce::Point<int> at; // on the canvas, beside the label
    const char* id;
    Face face;
};

// Every parameter's control, at the place of the label a person reads for it.
const std::vector<Binding> bindings {
    { "SQUEEZE knob", { 126, 468 }, "squeeze", Face::slider },
    { "SQUEEZE readout", { 126, 535 }, "squeeze", Face::readout },
    { "OMPF knob", { 299, 468 }, "ompf", Face::slider },
    { "OMPF readout", { 299, 535 }, "ompf", Face::readout },
    { "PUMP knob", { 488, 468 }, "pum", Face::slider },
    { "PUMP readout", { 488, 535 }, "pum", Face::readout },
    { "CRUSH INPUT knob", { 719, 468 }, "crushIn", Face::slider },
    { "CRUSH INPUT readout", { 719, 535 }, "crushIn", Face::readout },
    { "CRUSH OUTPUT knob", { 837, 468 }, "crushOut", Face::slider },
    { "CRUSH OUTPUT readout", { 837, 535 }, "crushOut", Face::readout },
    { "GRIT knob", { 1045, 468 }, "gritDrive", Face::slider },
    { "GRIT readout", { 1045, 535 }, "gritDrive", Face::readout },
    { "FOCUS", { 299, 571 }, "ompfFocus", Face::segments },
    { "SYNC", { 488, 571 }, "pumSync", Face::segments },
    { "COLOR", { 1045, 571 }, "gritColor", Face::segments },
    { "SQUEEZE LED", { 189, 384 }, "bypassSqueeze", Face::toggle },
    { "OMPF LED", { 377, 384 }, "bypassOmpf", Face::toggle },
    { "PUMP LED", { 566, 384 }, "bypassPum", Face::toggle },
    { "CRUSH LED", { 910, 384 }, "bypassCrush", Face::toggle },
    { "GRIT LED", { 1148, 384 }, "bypassGrit", Face::toggle },
    { "BODY MONO", { 408, 348 }, "bodyMono", Face::toggle },
    { "BODY MUTE", { 480, 348 }, "bodyMute", Face::toggle },
    { "BODY SOLO", { 540, 348 }, "bodySolo", Face::toggle },
    { "NECK MUTE", { 1062, 348 }, "neckMute", Face::toggle },
    { "NECK SOLO", { 1122, 348 }, "neckSolo", Face::toggle },
    { "BODY TONE fader", { 301, 633 }, "bodyTone", Face::slider },
    { "BODY TONE readout", { 530, 628 }, "bodyTone", Face::readout },
    { "NECK TONE fader", { 883, 633 }, "neckTone", Face::slider },
    { "NECK TONE readout", { 1112, 628 }, "neckTone", Face::readout },
    { "BODY VOLUME fader", { 301, 673 }, "bodyLevel", Face::slider },
    { "BODY VOLUME readout", { 530, 668 }, "bodyLevel", Face::readout },
    { "NECK VOLUME fader", { 883, 673 }, "neckLevel", Face::slider },
    { "NECK VOLUME readout", { 1112, 668 }, "neckLevel", Face::readout },
    { "BODY LINK", { 131, 668 }, "link", Face::toggle },
    { "NECK LINK", { 713, 668 }, "link", Face::toggle },
    { "MIX fader", { 195, 805 }, "mix", Face::slider },
    { "MIX readout", { 349, 800 }, "mix", Face::readout },
    { "IN fader", { 630, 783 }, "inputTrim", Face::slider },
    { "IN readout", { 784, 778 }, "inputTrim", Face::readout },
    { "OUT fader", { 630, 827 }, "master", Face::slider },
    { "OUT readout", { 784, 822 }, "master", Face::readout },
    { "CROSSOVER line", { 576, 200 }, "xover", Face::crossover },
    { "LOW CUT handle", { 576, 200 }, "lowCut", Face::lowCut },
    { "POWER", { 1138, 28 }, "bypass", Face::power },
};

// A value for each parameter that no default has; the low cut stays below half the default crossover,
// where the handle shows it unlimited.
const std::map<std::string, float> distinctValues {
    { "inputTrim", -11.4f }, { "bypassSqueeze", 1.0f }, { "bypassOmpf", 1.0f }, { "bypassPum", 1.0f },
    { "bypassCrush", 1.0f }, { "bypassGrit", 1.0f },    { "xover", 150.0f },    { "link", 1.0f },
    { "bodyMute", 1.0f },    { "bodySolo", 1.0f },      { "squeeze", 6.4f },    { "ompf", 3.7f },
    { "ompfFocus", 1.0f },   { "pum", 37.0f },          { "pumSync", 2.0f },    { "bodyLevel", -7.5f },
    { "neckMute", 1.0f },    { "neckSolo", 1.0f },      { "crushIn", 2.9f },    { "crushOut", 8.3f },
    { "gritDrive", 7.1f },   { "gritColor", 2.0f },     { "neckLevel", 4.6f },  { "master", 5.8f },
    { "bypass", 1.0f },      { "mix", 62.5f },          { "bodyMono", 1.0f },   { "lowCut", 40.0f },
    { "bodyTone", -4.2f },   { "neckTone", 3.3f },
};

// The deepest visible component at a canvas point, meters included (they take no clicks).
juce::Component* widgetAt (juce::Component& parent, juce::Point<int> p)
{
    const auto& kids = parent.getChildren();
    for (int i = kids.size(); --i >= 0;)
        if (kids[i]->isVisible() && kids[i]->getBounds().contains (p))
            return widgetAt (*kids[i], p - kids[i]->getPosition());
    return &parent;
}

juce::Component* widgetAt (OrvelAudioProcessorEditor& e, juce::Point<int> p)
{
    auto* c = widgetAt (e.canvas, p);
    return c == &e.canvas ? nullptr : c;
}

struct Shown
{
    float value;
    float tolerance = 1e-3f;
};

// A readout's number, good to half its last digit; the boxes write negatives with U+2212 or a hyphen.
Shown numberIn (juce::String text)
{
    text = text.replaceCharacter ((juce::juce_wchar) 0x2212, '-').trim();
    const auto decimals = text.containsChar ('.') ? text.fromLastOccurrenceOf (".", false, false).length() : 0;
    return { text.getFloatValue(), 0.5f * std::pow (10.0f, (float) -decimals) + 1e-4f };
}

// What the widget shows, in its parameter's plain units (toggles and power as the parameter's 0 or 1);
// nothing when the widget is not of the kind the face names.
std::optional<Shown> shownBy (juce::Component* c, Face face)
{
    switch (face)
    {
        case Face::slider:
            if (auto* s = dynamic_cast<juce::Slider*> (c))
                return Shown { (float) s->getValue() };
            break;
        case Face::readout:
            if (auto* b = dynamic_cast<norvask::surface::ProValueBox*> (c))
                return numberIn (b->valueText());
            break;
        case Face::segments:
            if (auto* s = dynamic_cast<norvask::ui::SegmentedControl*> (c))
                return Shown { (float) s->selected };
            break;
        case Face::toggle:
            if (auto* b = dynamic_cast<juce::Button*> (c))
                return Shown { b->getToggleState() ? 1.0f : 0.0f };
            break;
        case Face::power:
            if (auto* b = dynamic_cast<juce::Button*> (c))
                return Shown { b->getToggleState() ? 0.0f : 1.0f };
            break;
        case Face::crossover:
            if (auto* o = dynamic_cast<orvel::gui::CrossoverOverlay*> (c))
                return Shown { o->crossoverHz() };
            break;
        case Face::lowCut:
            if (auto* o = dynamic_cast<orvel::gui::CrossoverOverlay*> (c))
                return Shown { o->effectiveLowCut() };
            break;
    }
    return std::nullopt;
}

// What a widget of that face should show for a plain parameter value.
float expectedFor (Face face, float plain)
{
    if (face == Face::toggle || face == Face::power)
        return plain > 0.5f ? 1.0f : 0.0f;
    if (face == Face::lowCut)
        return plain > 19.5f ? plain : 0.0f;
    return plain;
}

std::string idOfEvent (const std::string& event)
{
    std::istringstream in (event);
    std::string kind, id;
    in >> kind >> id;
    return id;
}

struct EditorWiring : EditorFixture
{
    float plain (const char* id) const { return processor.apvts.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float v)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }

    void setToDefault (const char* id)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->getDefaultValue());
    }

    // Lets the attachments and the editor's timer catch up, as a running editor would within a tick.
    void settle()
    {
        pumpMessages();
        editor->timerCallback();
    }

    std::map<std::string, float> allPlainValues() const
    {
        std::map<std::string, float> values;
        for (auto* id : orvel::ids::all)
            values[id] = plain (id);
        return values;
    }

    // Every widget shows the value its own parameter now has.
    void expectEveryWidgetShowsItsOwnParameter()
    {
        for (const auto& b : bindings)
        {
            auto* widget = widgetAt (*editor, b.at);
            const auto shown = shownBy (widget, b.face);
            ASSERT_TRUE (shown.has_value()) << b.label << ": no such widget there, found "
                                            << (widget != nullptr ? widget->getTitle() : juce::String ("nothing"));
            EXPECT_NEAR (shown->value, expectedFor (b.face, plain (b.id)), shown->tolerance)
                << b.label << " (" << b.id << ")";
        }
    }

    // A person's move on the widget: a drag, a press on another segment or a click.
    void operate (const Binding& b, juce::Component& widget)
    {
        using norvask::test::dragThrough;
        auto& p = *processor.apvts.getParameter (b.id);
        switch (b.face)
        {
            case Face::slider:
            {
                const auto centre = widget.getLocalBounds().getCentre().toFloat();
                dragThrough (widget, centre, { centre + juce::Point<float> (30.0f, -30.0f) });
                break;
            }
            case Face::readout:
            {
                // Up raises the value; from the top of the range, down.
                const auto dy = p.getValue() >= 1.0f ? 30.0f : -30.0f;
                dragThrough (widget, { 10.0f, 10.0f }, { { 10.0f, 10.0f + dy } });
                break;
            }
            case Face::segments:
            {
                auto& s = dynamic_cast<norvask::ui::SegmentedControl&> (widget);
                const auto n = s.labels.size();
                const auto x = ((float) ((s.selected + 1) % n) + 0.5f) * (float) s.getWidth() / (float) n;
                s.mouseDown (norvask::test::mouseAt (s, { x, 11.0f }, norvask::test::leftButton));
                break;
            }
            case Face::toggle:
            case Face::power:
                dynamic_cast<juce::Button&> (widget).triggerClick();
                break;
            case Face::crossover:
            {
                auto& o = dynamic_cast<orvel::gui::CrossoverOverlay&> (widget);
                const juce::Point<float> from { o.xForHz (o.crossoverHz()), 20.0f };
                dragThrough (o, from, { from.translated (40.0f, 5.0f) });
                break;
            }
            case Face::lowCut:
            {
                auto& o = dynamic_cast<orvel::gui::CrossoverOverlay&> (widget);
                const auto from = o.lowCutHandle();
                dragThrough (o, from, { from.translated (100.0f, 5.0f) });
                break;
            }
        }
        settle();
    }
};
} // namespace

//==============================================================================
TEST_F (EditorWiring, EachWidgetShowsItsOwnParameterAndNoOther)
{
    // A parameter added without a widget beside a label would pass the rest unseen.
    std::set<std::string> bound;
    for (const auto& b : bindings)
        bound.insert (b.id);
    for (auto* id : orvel::ids::all)
    {
        EXPECT_EQ (bound.count (id), 1u) << id << " has no widget in the table";
        ASSERT_EQ (distinctValues.count (id), 1u) << id;
    }

    expectEveryWidgetShowsItsOwnParameter();
    for (auto* id : orvel::ids::all)
    {
        SCOPED_TRACE (id);
        const auto value = distinctValues.at (id);
        auto* p = processor.apvts.getParameter (id);
        ASSERT_NE (p->convertTo0to1 (value), p->getDefaultValue()) << "the value must differ from the default";

        setPlain (id, value);
        settle();
        ASSERT_NEAR (plain (id), value, 1e-4f);
        expectEveryWidgetShowsItsOwnParameter();

        setToDefault (id);
        settle();
    }
}

TEST_F (EditorWiring, MovingAWidgetMovesItsParameterAndNoOther)
{
    for (const auto& b : bindings)
    {
        SCOPED_TRACE (b.label);
        auto* widget = widgetAt (*editor, b.at);
        ASSERT_TRUE (shownBy (widget, b.face).has_value());

        const auto before = allPlainValues();
        {
            GestureLog log (processor);
            operate (b, *widget);
            ASSERT_FALSE (log.events.empty());
            EXPECT_TRUE (log.isOneGestureWithSets()) << ::testing::PrintToString (log.events);
            for (const auto& event : log.events)
                EXPECT_EQ (idOfEvent (event), b.id) << event;
        }

        EXPECT_NE (plain (b.id), before.at (b.id)) << "the move changed nothing";
        for (const auto& [id, value] : allPlainValues())
        {
            if (id != b.id)
            {
                EXPECT_EQ (value, before.at (id)) << id << " moved too";
            }
        }
        expectEveryWidgetShowsItsOwnParameter();

        setToDefault (b.id);
        settle();
    }
}

//==============================================================================
namespace
{
enum class PeakText
{
    none,
    in,
    out
};

// One reading the processor publishes: a level record's channel, or a gain reduction.
struct Reading
{
    const char* label;
    juce::Point<int> at; // on the canvas, beside the label
    norvask::StereoLevel OrvelAudioProcessor::*level;
    bool right;
    std::atomic<float> OrvelAudioProcessor::*grDb;
    PeakText peakText; // the peak readout that should change with it
};

// The meters' rows sit beside the IN and OUT labels, left channel above right; the GR columns in
// the SQUEEZE and CRUSH bays.
const Reading readings[] {
    { "IN meter, upper", { 967, 773 }, &OrvelAudioProcessor::inputLevel, false, nullptr, PeakText::in },
    { "IN meter, lower", { 967, 783 }, &OrvelAudioProcessor::inputLevel, true, nullptr, PeakText::in },
    { "OUT meter, upper", { 967, 817 }, &OrvelAudioProcessor::outputLevel, false, nullptr, PeakText::out },
    { "OUT meter, lower", { 967, 827 }, &OrvelAudioProcessor::outputLevel, true, nullptr, PeakText::out },
    { "SQUEEZE GR", { 61, 480 }, nullptr, false, &OrvelAudioProcessor::squeezeGrDb, PeakText::none },
    { "CRUSH GR", { 654, 480 }, nullptr, false, &OrvelAudioProcessor::crushGrDb, PeakText::none },
};

// Where the peak readouts are painted, beside the IN and OUT labels.
const juce::Rectangle<int> inPeakText { 1067, 770, 81, 16 };
const juce::Rectangle<int> outPeakText { 1067, 814, 81, 16 };

bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

template <typename T>
std::vector<T*> allOnCanvas (OrvelAudioProcessorEditor& e)
{
    std::vector<T*> found;
    for (auto* c : e.canvas.getChildren())
        if (auto* t = dynamic_cast<T*> (c))
            found.push_back (t);
    return found;
}
} // namespace

TEST_F (EditorWiring, EachMeterAndGrColumnShowsItsOwnReadingAndNoOther)
{
    constexpr float rms = 0.25f;  // -12.04 dB
    constexpr float peak = 1.0f;  // 0 dB: CLIP lights where it is the output's
    constexpr float grDb = -6.0f;
    const auto rmsDb = 20.0f * std::log10 (rms);

    for (const auto& r : readings)
    {
        SCOPED_TRACE (r.label);
        for (auto* level : { &processor.inputLevel, &processor.outputLevel })
            for (auto* a : { &level->rmsL, &level->rmsR, &level->peakL, &level->peakR })
                a->store (0.0f);
        processor.squeezeGrDb.store (0.0f);
        processor.crushGrDb.store (0.0f);
        reopen();
        const auto silent = norvask::test::render (editor->canvas);

        auto drive = [&] {
            if (r.grDb != nullptr)
            {
                (processor.*r.grDb).store (grDb);
                return;
            }
            auto& level = processor.*r.level;
            (r.right ? level.rmsR : level.rmsL).store (rms);
            norvask::StereoLevel::raisePeak (r.right ? level.peakR : level.peakL, peak);
        };

        // As the audio thread publishes a block between the widgets' ticks; long enough to settle.
        const auto meters = allOnCanvas<norvask::ui::BarMeter> (*editor);
        const auto columns = allOnCanvas<orvel::gui::GrColumn> (*editor);
        ASSERT_EQ (meters.size(), 4u);
        ASSERT_EQ (columns.size(), 2u);
        for (int tick = 0; tick < 30; ++tick)
        {
            drive();
            for (auto* m : meters)
                m->timerCallback();
            for (auto* c : columns)
                c->timerCallback();
        }
        editor->timerCallback();

        auto* shown = widgetAt (*editor, r.at);
        for (auto* m : meters)
        {
            if (m == shown)
            {
                EXPECT_NEAR (m->levelDb, rmsDb, 0.05f);
                EXPECT_NEAR (m->peakDb, 0.0f, 1e-4f);
            }
            else
            {
                EXPECT_LE (m->levelDb, -99.0f) << "a meter elsewhere shows it";
                EXPECT_LE (m->peakDb, -99.0f) << "a meter elsewhere shows it";
            }
        }
        for (auto* c : columns)
        {
            if (c == shown)
            {
                EXPECT_NEAR (c->shown, -grDb, 0.01f);
                EXPECT_EQ (c->numberText(), orvel::gui::minus + "6.0");
            }
            else
            {
                EXPECT_EQ (c->shown, 0.0f) << "a GR column elsewhere shows it";
            }
        }
        const auto isMeter = std::find (meters.begin(), meters.end(), shown) != meters.end();
        const auto isColumn = std::find (columns.begin(), columns.end(), shown) != columns.end();
        EXPECT_TRUE (isMeter || isColumn) << "nothing that shows a reading sits there";

        // The peak readout beside the row's label changes, the other does not; CLIP is the output's.
        const auto now = norvask::test::render (editor->canvas);
        EXPECT_EQ (! samePixels (silent, now, inPeakText), r.peakText == PeakText::in) << "IN peak readout";
        EXPECT_EQ (! samePixels (silent, now, outPeakText), r.peakText == PeakText::out) << "OUT peak readout";
        if (r.peakText != PeakText::none)
        {
            EXPECT_EQ ((r.peakText == PeakText::in ? editor->inRow : editor->outRow).peakText, "0.0");
        }
        EXPECT_EQ (editor->clipButton.getToggleState(), r.peakText == PeakText::out) << "CLIP";
    }
}

//==============================================================================
TEST_F (EditorWiring, EachAnalyzerTraceShowsItsOwnBandInItsLegendColour)
{
    struct Band
    {
        const char* label;
        juce::Colour legendColour;
        norvask::AnalyzerRing* ring;
    };
    const Band bands[] {
        { "BODY", orvel::gui::bodyColour, &processor.bodyRing },
        { "NECK", orvel::gui::neckColour, &processor.neckRing },
    };
    ASSERT_EQ (editor->analyzer.traces.size(), 2u);
    auto traceIn = [this] (juce::Colour colour) {
        const auto& traces = editor->analyzer.traces;
        for (size_t i = 0; i < traces.size(); ++i)
            if (traces[i].colour == colour)
                return i;
        ADD_FAILURE() << "no trace in " << colour.toDisplayString (true);
        return (size_t) 0;
    };

    for (const auto& band : bands)
    {
        SCOPED_TRACE (band.label);
        for (const auto& b : bands)
            for (int k = 0; k < norvask::AnalyzerRing::size; ++k)
                b.ring->push (0.0f);
        for (int k = 0; k < norvask::AnalyzerRing::size; ++k)
            band.ring->push (0.5f * std::sin (0.05f * (float) k));
        // A fresh editor: no trace carries an earlier band's decay.
        reopen();
        editor->analyzer.timerCallback();

        for (const auto& b : bands)
        {
            const auto& levels = editor->analyzer.display (traceIn (b.legendColour));
            const auto loudest = *std::max_element (levels.begin(), levels.end());
            if (&b == &band)
            {
                EXPECT_GT (loudest, -20.0f) << b.label << " trace";
            }
            else
            {
                EXPECT_EQ (loudest, norvask::ui::Analyzer::floorDb) << b.label << " trace shows the other band";
            }
        }
    }
}

TEST_F (EditorWiring, AnalyzerTracesHideWithTheirSilencedBand)
{
    // A band is hidden while its own mute, or the other band's solo, silences it.
    struct Case
    {
        const char* name;
        bool bodyMute, bodySolo, neckMute, neckSolo;
        bool bodyShown, neckShown;
    };
    const Case cases[] {
        { "nothing engaged", false, false, false, false, true, true },
        { "BODY muted", true, false, false, false, false, true },
        { "NECK muted", false, false, true, false, true, false },
        { "BODY soloed", false, true, false, false, true, false },
        { "NECK soloed", false, false, false, true, false, true },
        { "BODY soloed and muted", true, true, false, false, false, false },
        { "BODY soloed, NECK muted", false, true, true, false, true, false },
    };
    auto& analyzer = editor->analyzer;
    auto visible = [&] (juce::Colour colour) {
        for (auto& t : analyzer.traces)
            if (t.colour == colour)
                return t.visible();
        ADD_FAILURE() << "no trace in " << colour.toDisplayString (true);
        return false;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setPlain ("bodyMute", c.bodyMute ? 1.0f : 0.0f);
        setPlain ("bodySolo", c.bodySolo ? 1.0f : 0.0f);
        setPlain ("neckMute", c.neckMute ? 1.0f : 0.0f);
        setPlain ("neckSolo", c.neckSolo ? 1.0f : 0.0f);
        EXPECT_EQ (visible (orvel::gui::bodyColour), c.bodyShown) << "BODY";
        EXPECT_EQ (visible (orvel::gui::neckColour), c.neckShown) << "NECK";
    }
}

//==============================================================================
namespace
{
// Two complete settings: every parameter differs between them, and each has LINK anchors apart from its
// levels, so a setting that came back without its anchors would show.
struct SettingValue
{
    const char* id;
    float a, b;
};

const SettingValue settings[] {
    { "inputTrim", 3.5f, -8.0f },  { "bypassSqueeze", 1.0f, 0.0f }, { "bypassOmpf", 0.0f, 1.0f },
    { "bypassPum", 1.0f, 0.0f },   { "bypassCrush", 0.0f, 1.0f },   { "bypassGrit", 1.0f, 0.0f },
    { "xover", 80.0f, 160.0f },    { "link", 1.0f, 0.0f },          { "bodyMute", 1.0f, 0.0f },
    { "bodySolo", 0.0f, 1.0f },    { "squeeze", 2.5f, 7.5f },       { "ompf", 6.0f, 1.5f },
    { "ompfFocus", 1.0f, 0.0f },   { "pum", 40.0f, 75.0f },         { "pumSync", 2.0f, 1.0f },
    { "bodyLevel", -6.0f, 7.0f },  { "neckMute", 0.0f, 1.0f },      { "neckSolo", 1.0f, 0.0f },
    { "crushIn", 4.4f, 8.8f },     { "crushOut", 3.0f, 6.5f },      { "gritDrive", 5.5f, 2.2f },
    { "gritColor", 1.0f, 2.0f },   { "neckLevel", 4.0f, -10.0f },   { "master", -2.0f, 1.5f },
    { "bypass", 0.0f, 1.0f },      { "mix", 70.0f, 35.0f },         { "bodyMono", 1.0f, 0.0f },
    { "lowCut", 30.0f, 60.0f },    { "bodyTone", -2.5f, 4.0f },     { "neckTone", 1.5f, -3.5f },
};

struct Anchors
{
    float body, neck;
};
constexpr Anchors anchorsA { -3.0f, 2.0f };
constexpr Anchors anchorsB { 5.0f, -8.0f };
} // namespace

TEST_F (EditorWiring, ABCompareKeepsTheWholeSettingWithTheLinkAnchors)
{
    using Column = float SettingValue::*;
    auto apply = [this] (Column column, Anchors anchors) {
        const auto isLinkOrLevel = [] (const std::string& id)
        { return id == "link" || id == "bodyLevel" || id == "neckLevel"; };
        setPlain ("link", 0.0f);
        for (const auto& s : settings)
            if (! isLinkOrLevel (s.id))
                setPlain (s.id, s.*column);
        // LINK takes its anchors from the levels as it turns on; the levels then move away from them.
        setPlain ("bodyLevel", anchors.body);
        setPlain ("neckLevel", anchors.neck);
        setPlain ("link", 1.0f);
        for (const auto& s : settings)
            if (isLinkOrLevel (s.id))
                setPlain (s.id, s.*column);
        settle();
    };
    auto expectSetting = [this] (Column column, Anchors anchors, const char* which) {
        for (const auto& s : settings)
            EXPECT_NEAR (plain (s.id), s.*column, 1e-4f) << which << ": " << s.id;
        EXPECT_EQ (processor.linkAnchorBody.load(), anchors.body) << which << ": BODY anchor";
        EXPECT_EQ (processor.linkAnchorNeck.load(), anchors.neck) << which << ": NECK anchor";
    };
    auto click = [this] (juce::Button& button) {
        button.triggerClick();
        settle();
    };

    apply (&SettingValue::a, anchorsA);
    expectSetting (&SettingValue::a, anchorsA, "A as set");

    click (editor->topBar.bButton); // the first switch keeps the sound
    EXPECT_TRUE (editor->topBar.bButton.getToggleState());
    expectSetting (&SettingValue::a, anchorsA, "B before any change");

    apply (&SettingValue::b, anchorsB);
    expectSetting (&SettingValue::b, anchorsB, "B as set");

    click (editor->topBar.aButton);
    EXPECT_TRUE (editor->topBar.aButton.getToggleState());
    expectSetting (&SettingValue::a, anchorsA, "A again");
    // With LINK on, the caps show where A's anchors put the bands.
    EXPECT_TRUE (editor->bodyLinkButton.getToggleState());
    EXPECT_FLOAT_EQ (editor->bodyLevelFader.capLevel, -6.0f + (4.0f - anchorsA.neck));
    EXPECT_FLOAT_EQ (editor->neckLevelFader.capLevel, 4.0f + (-6.0f - anchorsA.body));

    click (editor->topBar.bButton);
    expectSetting (&SettingValue::b, anchorsB, "B again");
    EXPECT_FALSE (editor->bodyLinkButton.getToggleState());
}
