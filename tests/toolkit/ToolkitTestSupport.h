#pragma once
// Shared helpers of the widget tests: a small processor with a few parameters, a host-side gesture
// log, synthetic mouse events, message pumping, offscreen rendering and pixel probes.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "StubProcessor.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace juce
{
// JUCE's Linux message pump step (modal loops are disabled in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace norvask::test
{
// Delivers messages that are already posted (button clicks, async updates), and those they post.
inline void pumpMessages (int limit = 1000)
{
    for (int i = 0; i < limit && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

class TestProcessor : public norvask::test::StubProcessor
{
public:
    TestProcessor() : StubProcessor (BusesProperties()), state (*this, nullptr, "TEST", layout())
    {
        gain = dynamic_cast<juce::AudioParameterFloat*> (state.getParameter ("gain"));
        amount = dynamic_cast<juce::AudioParameterFloat*> (state.getParameter ("amount"));
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        auto dbText = [] (float v, int) { return juce::String (v, 1) + " dB"; };
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "One", "Two", "Three" }, 0));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "wide", 1 }, "Wide",
                                                             juce::StringArray { "a", "b", "c", "d", "e", "f" }, 0));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "flag", 1 }, "Flag", false));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trim", 1 }, "Trim",
                                                            juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (dbText)));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "amount", 1 }, "Amount",
                                                            juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f));
        return l;
    }

    juce::RangedAudioParameter& param (const char* id) { return *state.getParameter (id); }

    juce::AudioProcessorValueTreeState state;
    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* amount = nullptr;
};

// Records what the host would hear, in order: "begin <id>", "set <id> <normalised>", "end <id>",
// from every parameter of a processor or from one parameter.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessor& processor)
    {
        for (auto* p : processor.getParameters())
            watch (*p);
    }
    explicit GestureLog (juce::AudioProcessorParameter& p) { watch (p); }

    ~GestureLog() override
    {
        for (auto* p : params)
            p->removeListener (this);
    }

    void parameterValueChanged (int index, float v) override
    {
        events.push_back ("set " + idOf (index) + " " + juce::String (v, 3).toStdString());
    }
    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back ((starting ? "begin " : "end ") + idOf (index));
    }

    // The events' kinds as letters: 'b' begin, 's' set, 'e' end.
    std::string kinds() const
    {
        std::string k;
        for (const auto& e : events)
            k += e[0] == 'b' ? 'b' : (e[0] == 's' ? 's' : 'e');
        return k;
    }

    // One complete gesture with at least one value set in it.
    bool isOneGestureWithSets() const
    {
        const auto k = kinds();
        return k.size() >= 3 && k.front() == 'b' && k.back() == 'e' && k.find_first_not_of ('s', 1) == k.size() - 1;
    }

    std::vector<std::string> events;

private:
    void watch (juce::AudioProcessorParameter& p)
    {
        params.push_back (&p);
        p.addListener (this);
    }

    std::string idOf (int index) const
    {
        for (auto* p : params)
            if (p->getParameterIndex() == index)
                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                    return withId->getParameterID().toStdString();
        return std::to_string (index);
    }

    std::vector<juce::AudioProcessorParameter*> params;
};

inline std::vector<std::string> gesture (const std::string& id, const std::string& value)
{
    return { "begin " + id, "set " + id + " " + value, "end " + id };
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                 juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, downPos, now, clicks, dragged };
}

// A press (or move) where the mouse went down at the same point.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {})
{
    return mouseAt (c, pos, pos, mods);
}

// Press at `from`, drag through `path` (each point one drag event), release at the last point.
inline void dragThrough (juce::Component& c, juce::Point<float> from, std::vector<juce::Point<float>> path,
                         juce::ModifierKeys mods = {})
{
    const auto down = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (mouseAt (c, from, from, down));
    auto last = from;
    for (auto p : path)
    {
        c.mouseDrag (mouseAt (c, p, from, down, 1, true));
        last = p;
    }
    c.mouseUp (mouseAt (c, last, from, mods, 1, ! path.empty()));
}

// Paints a component (and its children) over a background; transparentBlack keeps the image clear.
inline juce::Image render (juce::Component& c, juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, std::max (c.getWidth(), 1), std::max (c.getHeight(), 1), true);
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    c.paintEntireComponent (g, false);
    return image;
}

// Largest per-channel difference between two colours, alpha included.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

// Whether two colours agree in red, green and blue within `tolerance`.
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels in a region that are within `tolerance` of a colour.
inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 6)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

inline std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }
} // namespace norvask::test
