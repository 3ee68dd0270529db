#include "SoundCases.h"
#include "tools/render/BassLine.h"

namespace orvel::sound
{
namespace
{
const char* const kColours[] = { "Tape", "Tube", "Drive" };

int at (double seconds, double rate = 48000.0) { return (int) (seconds * rate); }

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

// The switches, the choices the other renders leave at their defaults and the knobs turned down, a
// handful to a render. Each is engaged where it is heard, and most switch mid-render through their ramps.
std::vector<Case> switchCases()
{
    std::vector<Case> list;

    // A host transport at 96 BPM: PUMP in sixteenths, OMPF at its upper focus above a low crossover,
    // LINK carrying one band's move to the other, BODY MONO on a line leaning left, then a stretch of
    // MIX at 0 %.
    {
        Case c { "tempo96Sixteenths", -1,
                 { { "pum", 80.0f }, { "pumSync", 2.0f }, { "ompf", 8.0f }, { "ompfFocus", 1.0f }, { "xover", 70.0f } },
                 100 };
        c.host.bpm = 96.0;
        c.rightGain = 0.4f;
        c.changes = {
            { at (0.10), "link", 1.0f },     { at (0.25), "bodyLevel", -6.0f }, { at (0.40), "neckLevel", 4.0f },
            { at (0.55), "bodyMono", 1.0f }, { at (0.75), "mix", 0.0f },        { at (0.90), "mix", 100.0f },
        };
        list.push_back (c);
    }

    // At 96 kHz and 140 BPM: PUMP in eighths, the crossover at 45 Hz holding LOW CUT's 40 Hz an octave
    // below it, and each band's solo and mute on and off in turn.
    {
        const auto at96 = [] (double seconds) { return at (seconds, 96000.0); };
        Case c { "tempo140Eighths96000", -1,
                 { { "pum", 70.0f }, { "pumSync", 1.0f }, { "xover", 45.0f }, { "lowCut", 40.0f } }, 200 };
        c.rate = 96000.0;
        c.seconds = 0.6;
        c.host.bpm = 140.0;
        c.changes = {
            { at96 (0.08), "bodySolo", 1.0f }, { at96 (0.16), "bodySolo", 0.0f }, { at96 (0.20), "neckSolo", 1.0f },
            { at96 (0.28), "neckSolo", 0.0f }, { at96 (0.32), "bodyMute", 1.0f }, { at96 (0.40), "bodyMute", 0.0f },
            { at96 (0.44), "neckMute", 1.0f }, { at96 (0.52), "neckMute", 0.0f },
        };
        list.push_back (c);
    }

    // Every level and BODY TONE turned down under four working modules, whose bypasses go on and off
    // in turn, then the power switch and the host's own bypass.
    {
        Case c { "bypassesTurnedDown", -1,
                 { { "squeeze", 7.0f }, { "ompf", 6.0f }, { "pum", 60.0f }, { "crushIn", 7.0f }, { "crushOut", 3.0f },
                   { "inputTrim", -6.0f }, { "master", -5.0f }, { "bodyLevel", -3.0f }, { "neckLevel", -9.0f },
                   { "bodyTone", -4.0f } },
                 100 };
        c.changes = {
            { at (0.08), "bypassSqueeze", 1.0f }, { at (0.18), "bypassSqueeze", 0.0f },
            { at (0.24), "bypassOmpf", 1.0f },    { at (0.34), "bypassOmpf", 0.0f },
            { at (0.40), "bypassPum", 1.0f },     { at (0.50), "bypassPum", 0.0f },
            { at (0.56), "bypassCrush", 1.0f },   { at (0.66), "bypassCrush", 0.0f },
            { at (0.70), "bypass", 1.0f },        { at (0.80), "bypass", 0.0f },
        };
        c.host.bypassed = { { at (0.84), at (0.94) } };
        list.push_back (c);
    }
    return list;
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

    for (auto& c : switchCases())
        list.push_back (std::move (c));
    return list;
}

juce::AudioBuffer<float> renderCase (const Case& c)
{
    const auto line = orvel::render::makeBassLine (c.rate, c.channels);
    juce::AudioBuffer<float> input (c.channels, (int) (c.seconds * c.rate));
    for (int ch = 0; ch < c.channels; ++ch)
        input.copyFrom (ch, 0, line, ch, 0, input.getNumSamples());
    input.applyGain (c.inputGain);
    if (c.channels == 2)
        input.applyGain (1, 0, input.getNumSamples(), c.rightGain);
    return render (input, c.rate, c.preset, c.settings, c.blockSize, c.changes, c.host);
}
} // namespace orvel::sound
