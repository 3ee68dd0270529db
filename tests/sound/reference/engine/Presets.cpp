/*
 * Holds the factory preset table and the processor's program functions, through which a host
 * counts, names and loads presets. The functions all read the one shared table, so a program index
 * is simply a position in it. Loading puts the parameters back to their defaults and then applies
 * the preset's own values, in that order, and tells the host once both passes are done.
 */
#include "engine/Presets.h"
#include "engine/ParameterIds.h"
#include "engine/PluginProcessor.h"

namespace orvel::presets
{
const std::vector<Preset>& all()
{
    namespace id = orvel::ids;
    // A function-local static: the first call builds it, and the language makes that happen once
    // even if two threads arrive together. The position of an entry is its program index, so
    // reordering changes which preset an index loads.
    static const std::vector<Preset> list {
        { "Init (Neutral)", {} },
        { "Deep Sub", { { id::xover, 120.0f }, { id::squeeze, 4.0f }, { id::ompf, 6.0f },
                        { id::crushIn, 5.0f }, { id::gritDrive, 2.0f }, { id::gritColor, 0.0f } } },
        { "Soul Thump", { { id::xover, 150.0f }, { id::squeeze, 5.5f }, { id::ompf, 2.0f }, { id::crushIn, 6.0f },
                          { id::gritDrive, 3.0f }, { id::gritColor, 0.0f }, { id::neckLevel, -2.0f } } },
        { "Pick Rock", { { id::xover, 80.0f }, { id::squeeze, 3.0f }, { id::crushIn, 7.0f },
                         { id::crushOut, 6.0f }, { id::gritDrive, 6.0f }, { id::gritColor, 2.0f } } },
        { "Synth Pump", { { id::squeeze, 6.0f }, { id::ompf, 4.0f }, { id::pum, 70.0f }, { id::pumSync, 0.0f },
                          { id::crushIn, 5.0f }, { id::gritDrive, 3.0f }, { id::gritColor, 1.0f } } },
        { "Dub Weight", { { id::xover, 90.0f }, { id::squeeze, 5.0f }, { id::ompf, 8.0f }, { id::crushIn, 5.0f },
                          { id::gritDrive, 2.0f }, { id::gritColor, 1.0f }, { id::neckLevel, -3.0f } } },
        { "Slap Tight", { { id::xover, 120.0f }, { id::squeeze, 6.0f }, { id::crushIn, 7.0f },
                          { id::gritDrive, 4.0f }, { id::gritColor, 0.0f } } },
        { "Tube Warm", { { id::squeeze, 2.0f }, { id::crushIn, 5.0f }, { id::gritDrive, 5.0f }, { id::gritColor, 1.0f } } },
        { "Pump 8ths", { { id::pum, 85.0f }, { id::pumSync, 1.0f }, { id::squeeze, 5.0f },
                         { id::ompf, 3.0f }, { id::crushIn, 5.0f } } },
    };
    return list;
}
} // namespace orvel::presets

int OrvelAudioProcessor::getNumPrograms() { return (int) orvel::presets::all().size(); }

int OrvelAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String OrvelAudioProcessor::getProgramName (int index)
{
    const auto& list = orvel::presets::all();
    // The cast folds both range checks into one: -1 becomes 4294967295, far above the list size,
    // so negative and too large indexes both return an empty name.
    if ((size_t) (unsigned) index >= list.size())
        return {};
    return list[(size_t) index].name;
}

void OrvelAudioProcessor::setCurrentProgram (int index)
{
    const auto& list = orvel::presets::all();
    if ((size_t) (unsigned) index >= list.size())
        return;

    // Stored before the parameters move, so a listener that asks for the current program during
    // the notifications below already gets the new index.
    currentProgram.store (index);

    // A preset is a complete setting, except the power state, which stays where the user left it.
    const auto* bypassParam = getBypassParameter();
    for (auto* p : getParameters())
        if (p != bypassParam)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());

    // Values are stored in plain units, while the host works in 0..1, hence the conversion through
    // each parameter's own range. An ID with no matching parameter gives null and is skipped.
    for (const auto& [paramId, plain] : list[(size_t) index].values)
        if (auto* ranged = apvts.getParameter (paramId))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (plain));

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}
