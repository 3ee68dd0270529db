// libFuzzer target: setStateInformation over arbitrary bytes, taken twice per input: as the whole blob a
// host hands back, and as the text inside a well-formed envelope, so mutations reach the XML reader.
// For each, whatever loads must leave every parameter finite and in range, and must save as a state that
// loads into another instance as the same setting and saves again as the same bytes.
#include "engine/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzz: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

juce::MemoryBlock saved (OrvelAudioProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void checkRanges (OrvelAudioProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        const auto v = param->getValue();
        if (! std::isfinite (v) || v < 0.0f || v > 1.0f)
            fail ("normalised value out of range:", param->getName (64) + " = " + juce::String (v));
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto plain = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            if (! std::isfinite (plain) || plain < range.start || plain > range.end)
                fail ("plain value out of range:", ranged->getParameterID() + " = " + juce::String (plain));
        }
    }
    if (! std::isfinite (p.linkAnchorBody.load()) || ! std::isfinite (p.linkAnchorNeck.load()))
        fail ("non-finite LINK anchor");
    const int program = p.getCurrentProgram();
    if (program < 0 || program >= p.getNumPrograms())
        fail ("current program out of range:", juce::String (program));
}

juce::String describe (OrvelAudioProcessor& p)
{
    juce::String s;
    for (auto* param : p.getParameters())
        s << param->getName (32) << "=" << juce::String (param->getValue(), 9) << " ";
    s << "program=" << p.getCurrentProgram() << " anchors=" << juce::String (p.linkAnchorBody.load(), 9) << ","
      << juce::String (p.linkAnchorNeck.load(), 9);
    return s;
}

bool sameSetting (OrvelAudioProcessor& a, OrvelAudioProcessor& b)
{
    const auto& pa = a.getParameters();
    const auto& pb = b.getParameters();
    for (int i = 0; i < pa.size(); ++i)
        if (pa[i]->getValue() != pb[i]->getValue())
            return false;
    return a.getCurrentProgram() == b.getCurrentProgram() && a.linkAnchorBody.load() == b.linkAnchorBody.load()
           && a.linkAnchorNeck.load() == b.linkAnchorNeck.load();
}

struct Instances
{
    // Two processors for the whole run: building one per input would spend most of the time there.
    OrvelAudioProcessor loaded, reloaded;
    const juce::MemoryBlock fresh = saved (loaded);

    // Every input starts from a fresh processor's setting, and that is checked, not assumed.
    void restart (OrvelAudioProcessor& p)
    {
        p.setStateInformation (fresh.getData(), (int) fresh.getSize());
        if (saved (p) != fresh)
            fail ("a processor did not return to the fresh setting");
    }

    void check (const void* data, int size)
    {
        restart (loaded);
        loaded.setStateInformation (data, size);
        checkRanges (loaded);

        const auto first = saved (loaded);
        restart (reloaded);
        reloaded.setStateInformation (first.getData(), (int) first.getSize());
        checkRanges (reloaded);
        if (! sameSetting (loaded, reloaded))
            fail ("the save loads as another setting:\n", describe (loaded) + "\n" + describe (reloaded));
        if (saved (reloaded) != first)
            fail ("the save, loaded and saved again, changed its bytes:\n",
                  first.toString() + "\n" + saved (reloaded).toString());
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static Instances instances;
    if (size > (1u << 20))
        return 0;
    instances.check (data, (int) size);

    // The same bytes as the text of a well-formed blob: magic, length, text and its terminating zero.
    juce::MemoryOutputStream blob;
    blob.write ("VC2!", 4);
    blob.writeInt ((int) size + 1);
    blob.write (data, size);
    blob.writeByte (0);
    instances.check (blob.getData(), (int) blob.getDataSize());
    return 0;
}
