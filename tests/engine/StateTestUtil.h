/*
 * Drives a plugin processor through its parameters and its saved state so that tests can compare
 * the two. Parameters are read and written in plain units, while state travels as a memory block
 * that can be saved, restored, or taken apart into bytes and XML text. State bytes can also be
 * built by hand, with a false length if wanted, and fed to the same restore call. A listener
 * counts the notifications a host would receive meanwhile.
 */
#pragma once
#include "engine/ParameterIds.h"
#include "engine/PluginProcessor.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace statetest
{
// The lookup result is dereferenced unchecked, so the id must name an existing parameter.
inline juce::RangedAudioParameter& param (OrvelAudioProcessor& p, const char* id) { return *p.apvts.getParameter (id); }

inline float plain (OrvelAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

// The parameter reports its default normalised to 0..1; converting it through the range makes it
// comparable with plain().
inline float defaultPlain (OrvelAudioProcessor& p, const char* id)
{
    auto& par = param (p, id);
    return par.convertFrom0to1 (par.getDefaultValue());
}

inline void setPlain (OrvelAudioProcessor& p, const char* id, float v)
{
    auto& par = param (p, id);
    // The host-facing setter takes a normalised value and notifies listeners, so a registered
    // HostRecorder sees these changes too.
    par.setValueNotifyingHost (par.convertTo0to1 (v));
}

// Keys are strings rather than pointers, so two snapshots compare by id text and value.
inline std::map<std::string, float> allPlain (OrvelAudioProcessor& p)
{
    std::map<std::string, float> values;
    for (auto* id : orvel::ids::all)
        values[id] = plain (p, id);
    return values;
}

// Every parameter away from its default, toggles at odd values; "link" last so the anchors capture these levels.
inline const std::vector<std::pair<const char*, float>>& offDefaults()
{
    static const std::vector<std::pair<const char*, float>> v {
        { "inputTrim", 3.5f }, { "bypassSqueeze", 1.0f }, { "bypassOmpf", 0.7f }, { "bypassPum", 1.0f },
        { "bypassCrush", 0.25f }, { "bypassGrit", 1.0f }, { "xover", 150.3f }, { "bodyMute", 1.0f },
        { "bodySolo", 0.55f }, { "squeeze", 2.25f }, { "ompf", 7.5f }, { "ompfFocus", 1.0f }, { "pum", 33.3f },
        { "pumSync", 2.0f }, { "bodyLevel", -4.5f }, { "neckMute", 1.0f }, { "neckSolo", 1.0f }, { "crushIn", 1.5f },
        { "crushOut", 9.0f }, { "gritDrive", 4.44f }, { "gritColor", 2.0f }, { "neckLevel", 2.5f }, { "master", -1.2f },
        { "bypass", 1.0f }, { "mix", 42.5f }, { "bodyMono", 1.0f }, { "lowCut", 45.0f }, { "bodyTone", 2.3f },
        { "neckTone", -1.7f }, { "link", 1.0f },
    };
    return v;
}

inline void disturb (OrvelAudioProcessor& p)
{
    for (const auto& [id, v] : offDefaults())
        setPlain (p, id, v);
}

inline juce::MemoryBlock save (OrvelAudioProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

inline void restore (OrvelAudioProcessor& p, const juce::MemoryBlock& mb)
{
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}

inline std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& mb)
{
    const auto* b = static_cast<const std::uint8_t*> (mb.getData());
    // Two pointers cannot become byte elements, so the braces choose the range constructor and
    // copy the whole block.
    return { b, b + mb.getSize() };
}

// Overwrites four existing bytes, lowest first: 0x21324356 is stored as 56 43 32 21. The buffer
// must already reach at + 4.
inline void putLE32 (std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + (std::size_t) i] = (std::uint8_t) (v >> (8 * i));
}

// The envelope around an XML text: magic, length (the real one unless given), text, zero byte.
inline std::vector<std::uint8_t> envelope (const std::string& text, std::int64_t lengthField = -1)
{
    // Zero filling supplies the closing byte; "abc" gives 8 + 3 + 1 = 12 bytes with length 3.
    std::vector<std::uint8_t> b (8 + text.size() + 1, 0);
    putLE32 (b, 0, 0x21324356u);
    // Only a negative argument selects the real length, so 0 can be written as a deliberately
    // wrong one.
    putLE32 (b, 4, (std::uint32_t) (lengthField < 0 ? (std::int64_t) text.size() : lengthField));
    std::memcpy (b.data() + 8, text.data(), text.size());
    return b;
}

inline std::string xmlTextOf (const juce::MemoryBlock& mb)
{
    const auto* c = static_cast<const char*> (mb.getData());
    // Drops the 8-byte header and the final byte. Nine bytes or fewer hold no text and give an
    // empty string.
    return mb.getSize() > 9 ? std::string (c + 8, c + mb.getSize() - 1) : std::string();
}

inline void restoreBytes (OrvelAudioProcessor& p, const std::vector<std::uint8_t>& b)
{
    p.setStateInformation (b.data(), (int) b.size());
}

// Records what the host would hear.
struct HostRecorder : juce::AudioProcessorListener
{
    std::vector<std::pair<int, float>> paramChanges;
    int programChanges = 0;
    int otherChanges = 0;

    // The recorded value is the normalised one, not plain units.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { paramChanges.emplace_back (index, v); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        (d.programChanged ? programChanges : otherChanges) += 1;
        // A program change that carries another flag counts in both totals; without a program
        // change, the line above has already counted it once as other.
        if (d.programChanged && (d.latencyChanged || d.parameterInfoChanged || d.nonParameterStateChanged))
            ++otherChanges;
    }
    void clear() { paramChanges.clear(); programChanges = otherChanges = 0; }
};
} // namespace statetest
