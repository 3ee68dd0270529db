#pragma once
// Shared helpers for the widget tests: a small processor with a few parameters, a host-side
// gesture log, synthetic mouse events, message pumping and image probes.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "StubProcessor.h"
#include <gtest/gtest.h>
#include <vector>

namespace juce
{
// JUCE's Linux message pump step (modal loops are disabled in this build).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Own namespace: other test helpers in this target use the same short names.
namespace norvask::test::fixtures
{
inline void pumpMessages (int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

// A processor that only owns parameters.
class ParamProcessor : public norvask::test::StubProcessor
{
public:
    ParamProcessor()
    {
        auto dbText = [] (float v, int) { return juce::String (v, 1) + " dB"; };
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-24.0f, 12.0f), 0.0f,
                                                            juce::AudioParameterFloatAttributes().withStringFromValueFunction (dbText)));
        addParameter (amount = new juce::AudioParameterFloat (juce::ParameterID { "amount", 1 }, "Amount",
                                                              juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f));
    }


    juce::AudioParameterFloat* gain = nullptr;
    juce::AudioParameterFloat* amount = nullptr;
};

// What a host hears from one parameter: 'b' begin, 's' set, 'e' end, in order.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { events += 's'; }
    void parameterGestureChanged (int, bool starting) override { events += starting ? 'b' : 'e'; }

    // One complete gesture with at least one value set in it.
    bool isOneGestureWithSets() const
    {
        return events.size() >= 3 && events.front() == 'b' && events.back() == 'e'
               && events.find_first_not_of ('s', 1) == events.size() - 1;
    }

    juce::AudioProcessorParameter& param;
    std::string events;
};

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                                 juce::ModifierKeys mods, int clicks = 1, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, downPos, now, clicks, dragged };
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };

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

inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// Largest per-channel difference between two opaque-ish colours.
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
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
} // namespace norvask::test::fixtures
