#include "SoundCases.h"
#include "tools/render/BassLine.h"

namespace orvel::sound
{
namespace
{
const char* const kColours[] = { "Tape", "Tube", "Drive" };

Settings everythingEngaged (int colour)
{
    return { { "squeeze", 10.0f }, { "ompf", 10.0f },     { "pum", 100.0f },     { "crushIn", 10.0f },
             { "gritDrive", 10.0f }, { "mix", 50.0f },    { "bodyTone", 3.0f },  { "neckTone", -3.0f },
             { "lowCut", 40.0f },    { "bodyMono", 1.0f }, { "gritColor", (float) colour } };
}

// Every knob (each continuous parameter) at the end of its range: the most gain the chain can make.
Settings everyKnobAtMaximum (int colour)
{
    OrvelAudioProcessor processor;
    Settings s;
    for (auto* p : processor.getParameters())
        if (auto* knob = dynamic_cast<juce::AudioParameterFloat*> (p))
            s.push_back ({ knob->paramID.toStdString(), knob->range.end });
    s.push_back ({ "gritColor", (float) colour });
    return s;
}
} // namespace

std::vector<Case> soundCases()
{
    std::vector<Case> list;
    const int presets = OrvelAudioProcessor().getNumPrograms();
    for (int p = 0; p < presets; ++p)
        list.push_back ({ "preset" + std::to_string (p), p, {} });

    for (int c = 0; c < 3; ++c)
        list.push_back ({ std::string ("everything") + kColours[c], -1, everythingEngaged (c) });
    // Odd host blocks split the control tick differently; one case in mono.
    list.push_back ({ "everythingDriveBlock61", -1, everythingEngaged (2), 61 });
    list.push_back ({ "everythingTapeMono", -1, everythingEngaged (0), 512, 1 });

    // +6 dBFS float input drives the conversions and GRIT beyond full scale, at the lowest and the
    // highest common rate, where the oversampling differs.
    for (const double rate : { 44100.0, 192000.0 })
        for (int c = 0; c < 3; ++c)
        {
            Case hot { std::string ("hot") + kColours[c] + std::to_string ((int) rate), -1, everythingEngaged (c) };
            hot.rate = rate;
            hot.inputGain = 2.0f;
            list.push_back (hot);
        }
    for (int c = 0; c < 3; ++c)
        list.push_back ({ std::string ("everyKnobMax") + kColours[c], -1, everyKnobAtMaximum (c) });

    // GRIT stopping and starting (drive 0, its own switch, a colour change while off) and MIX leaving
    // and returning to 100 %: the conversions' shortcuts take over and hand back mid-render.
    const auto at = [] (double seconds) { return (int) (seconds * 48000.0); };
    Case toggles { "gritAndMixToggled", -1, { { "gritDrive", 0.0f }, { "crushIn", 6.0f } }, 100 };
    toggles.seconds = 1.5;
    toggles.changes = {
        { at (0.20), "gritDrive", 7.0f }, { at (0.35), "mix", 60.0f },     { at (0.50), "gritDrive", 0.0f },
        { at (0.62), "gritDrive", 5.0f }, { at (0.64), "bypassGrit", 1.0f }, { at (0.80), "gritColor", 2.0f },
        { at (0.90), "bypassGrit", 0.0f }, { at (1.00), "mix", 100.0f },   { at (1.05), "gritDrive", 0.0f },
        { at (1.30), "gritDrive", 9.0f }, { at (1.30), "mix", 20.0f },
    };
    list.push_back (toggles);
    auto monoToggles = toggles;
    monoToggles.name = "gritAndMixToggledMono";
    monoToggles.channels = 1;
    list.push_back (monoToggles);
    return list;
}

juce::AudioBuffer<float> renderCase (const Case& c)
{
    const auto line = orvel::render::makeBassLine (c.rate, c.channels);
    juce::AudioBuffer<float> input (c.channels, (int) (c.seconds * c.rate));
    for (int ch = 0; ch < c.channels; ++ch)
        input.copyFrom (ch, 0, line, ch, 0, input.getNumSamples());
    input.applyGain (c.inputGain);
    return render (input, c.rate, c.preset, c.settings, c.blockSize, c.changes);
}
} // namespace orvel::sound
