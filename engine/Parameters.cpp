#include "engine/PluginProcessor.h"
#include "engine/DecimalRange.h"
#include "engine/ParameterIds.h"
#include "engine/ParameterText.h"
#include "engine/ToggleParameter.h"

#include <cmath>

namespace
{
using Range = juce::NormalisableRange<float>;
using FloatAttributes = juce::AudioParameterFloatAttributes;

juce::ParameterID pid (const char* id) { return { id, 1 }; }

// A NaN from a host would otherwise be stored as the plain value and poison the audio: it snaps to the default.
// The interval snap is JUCE's own, written out so the guard can sit in front of it.
Range steppedRange (float start, float end, float interval, float skew, float defaultPlain)
{
    Range r (start, end, {}, {},
             [interval, defaultPlain] (float s, float e, float v)
             {
                 if (! std::isfinite (v))
                     return defaultPlain;
                 if (interval > 0.0f)
                     v = s + interval * std::floor ((v - s) / interval + 0.5f);
                 return (v <= s || e <= s) ? s : (v >= e ? e : v);
             });
    r.interval = interval;
    r.skew = skew;
    return r;
}

// JUCE's boolean parameter keeps its value private: get(), operator= and getValue all read it, and its own setter
// stores NaN as given. The mend below writes that one value itself; an explicit instantiation may name a private
// member, which is how it is reached without a second copy that get() would never see.
std::atomic<float>& storedValue (juce::AudioParameterBool&);

template <std::atomic<float> juce::AudioParameterBool::*Member>
struct BoolValueSlot
{
    friend std::atomic<float>& storedValue (juce::AudioParameterBool& p) { return p.*Member; }
};
template struct BoolValueSlot<&juce::AudioParameterBool::value>;

// A non-finite value from a host or a state becomes the default, as for every other parameter.
class FiniteBoolParameter : public juce::AudioParameterBool
{
public:
    FiniteBoolParameter (const juce::ParameterID& id, const juce::String& displayName, bool defaultOn)
        : juce::AudioParameterBool (id, displayName, defaultOn), fallback (defaultOn ? 1.0f : 0.0f)
    {
    }

private:
    // The same steps as the base's setter, after the guard.
    void setValue (float newValue) override
    {
        storedValue (*this) = std::isfinite (newValue) ? newValue : fallback;
        valueChanged (get());
    }

    const float fallback;
};

std::unique_ptr<juce::AudioParameterFloat> floatParam (const char* id, const char* name, Range range, float def,
                                                       std::function<juce::String (float)> text,
                                                       std::function<float (const juce::String&)> parse = nullptr)
{
    auto attributes = FloatAttributes().withStringFromValueFunction ([text] (float v, int) { return text (v); });
    // JUCE's own text reader overflows on a huge exponent; ours saturates.
    if (parse == nullptr)
        parse = orvel::paramtext::number;
    attributes = attributes.withValueFromStringFunction (std::move (parse));
    return std::make_unique<juce::AudioParameterFloat> (pid (id), name, std::move (range), def, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvelAudioProcessor::createLayout()
{
    namespace text = orvel::paramtext;
    namespace ids = orvel::ids;

    auto amount = [] (const char* id, const char* name, float def)
    { return floatParam (id, name, steppedRange (0.0f, 10.0f, 0.01f, 1.0f, def), def, text::decimal); };
    auto level = [] (const char* id, const char* name)
    { return floatParam (id, name, norvask::decimalRange (-24.0f, 12.0f, 1), 0.0f, text::decibels); };
    auto tone = [] (const char* id, const char* name)
    { return floatParam (id, name, norvask::decimalRange (-6.0f, 6.0f, 1), 0.0f, text::signedDecibels); };
    auto toggle = [] (const char* id, const char* name)
    { return std::make_unique<norvask::ToggleParameter> (pid (id), name); };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParam (ids::inputTrim, "Input Trim", norvask::decimalRange (-24.0f, 24.0f, 1), 0.0f, text::decibels),
                toggle (ids::bypassSqueeze, "Bypass Squeeze"),
                toggle (ids::bypassOmpf, "Bypass Ompf"),
                toggle (ids::bypassPum, "Bypass Pump"),
                toggle (ids::bypassCrush, "Bypass Crush"),
                toggle (ids::bypassGrit, "Bypass Grit"),
                floatParam (ids::xover, "Crossover Freq", steppedRange (30.0f, 200.0f, 0.1f, 0.5f, 100.0f), 100.0f, text::hertz),
                toggle (ids::link, "Link Levels"),
                toggle (ids::bodyMute, "Body Mute"),
                toggle (ids::bodySolo, "Body Solo"),
                amount (ids::squeeze, "Squeeze Amount", 0.0f),
                amount (ids::ompf, "Ompf Intensity", 0.0f),
                std::make_unique<juce::AudioParameterChoice> (pid (ids::ompfFocus), "Ompf Focus", juce::StringArray { "45 Hz", "90 Hz" }, 0),
                floatParam (ids::pum, "Pump Depth", steppedRange (0.0f, 100.0f, 0.1f, 1.0f, 0.0f), 0.0f, text::percent),
                std::make_unique<juce::AudioParameterChoice> (pid (ids::pumSync), "Pump Sync", juce::StringArray { "1/4", "1/8", "1/16" }, 0),
                level (ids::bodyLevel, "Body Level"),
                toggle (ids::neckMute, "Neck Mute"),
                toggle (ids::neckSolo, "Neck Solo"),
                amount (ids::crushIn, "Crush Input", 0.0f),
                amount (ids::crushOut, "Crush Output", 5.0f),
                amount (ids::gritDrive, "Grit Drive", 0.0f),
                std::make_unique<juce::AudioParameterChoice> (pid (ids::gritColor), "Grit Color", juce::StringArray { "Tape", "Tube", "Overdrive" }, 0),
                level (ids::neckLevel, "Neck Level"),
                level (ids::master, "Master Out"),
                std::make_unique<FiniteBoolParameter> (pid (ids::bypass), "Bypass", false),
                floatParam (ids::mix, "Mix", steppedRange (0.0f, 100.0f, 0.1f, 1.0f, 100.0f), 100.0f, text::decimalPercent),
                toggle (ids::bodyMono, "Body Mono"),
                floatParam (ids::lowCut, "Low Cut", steppedRange (19.0f, 100.0f, 0.1f, 0.5f, 19.0f), 19.0f, text::lowCut, text::parseLowCut),
                tone (ids::bodyTone, "Body Tone"),
                tone (ids::neckTone, "Neck Tone"));
    return layout;
}
