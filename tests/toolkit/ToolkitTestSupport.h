#pragma once
// Shared helpers of the widget tests: a small processor with a few parameters, a gesture log,
// synthetic mouse events, message pumping and offscreen rendering.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "StubProcessor.h"
#include <string>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace norvask::test
{
// Delivers messages that are already posted (button clicks, async updates).
inline void pumpMessages()
{
    for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

class TestProcessor : public norvask::test::StubProcessor
{
public:
    TestProcessor() : StubProcessor (BusesProperties()), state (*this, nullptr, "TEST", layout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "One", "Two", "Three" }, 0));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "wide", 1 }, "Wide",
                                                             juce::StringArray { "a", "b", "c", "d", "e", "f" }, 0));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "flag", 1 }, "Flag", false));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "trim", 1 }, "Trim",
                                                            juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f));
        return l;
    }


    juce::RangedAudioParameter& param (const char* id) { return *state.getParameter (id); }

    juce::AudioProcessorValueTreeState state;
};

// Records what the host would hear: "begin <id>", "set <id> <normalised>", "end <id>".
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog (TestProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    juce::String idOf (int index) const
    {
        return static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index])->getParameterID();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override
    {
        events.push_back ("set " + idOf (index).toStdString() + " " + juce::String (v, 3).toStdString());
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idOf (index).toStdString());
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idOf (index).toStdString());
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    TestProcessor& processor;
    std::vector<std::string> events;
};

inline std::vector<std::string> gesture (const std::string& id, const std::string& value)
{
    return { "begin " + id, "set " + id + " " + value, "end " + id };
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false };
}

// Paints a component (and its children) onto an opaque background.
inline juce::Image render (juce::Component& c, juce::Colour background = juce::Colours::black)
{
    juce::Image image (juce::Image::ARGB, std::max (c.getWidth(), 1), std::max (c.getHeight(), 1), true);
    juce::Graphics g (image);
    g.fillAll (background);
    c.paintEntireComponent (g, true);
    return image;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

inline std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }
} // namespace norvask::test
