// A host's own bypass: LV2 hosts switch the plug-in through its enabled port, which JUCE's wrapper turns into
// processBlockBypassed once the processor reports no bypass parameter of its own.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

using namespace orvel::test;

namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;

// JUCE's wrappers announce their type before constructing the processor; this does the same.
struct NextPluginType
{
    explicit NextPluginType (Wrapper type) { juce::AudioProcessor::setTypeOfNextNewPlugin (type); }
    ~NextPluginType() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};

struct Lv2Host : private NextPluginType, Host
{
    Lv2Host() : NextPluginType (juce::AudioProcessor::wrapperType_LV2), Host (44100.0)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }
};

void engage (Lv2Host& h)
{
    for (const auto& [id, v] : { std::pair { "squeeze", 6.0f }, { "ompf", 5.0f }, { "crushIn", 6.0f }, { "gritDrive", 6.0f },
                                 { "mix", 60.0f }, { "bodyTone", 3.0f }, { "master", -4.0f } })
        h.set (id, v);
}

Signal bass (int length)
{
    auto s = makeSignal (2, length, 44100.0, 55.0, 0.4f);
    const auto upper = makeSignal (2, length, 44100.0, 330.0, 0.15f);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < s[ch].size(); ++i)
            s[ch][i] += upper[ch][i];
    return s;
}

double largestStep (const Signal& s, int from, int to)
{
    double d = 0.0;
    for (const auto& ch : s)
        for (int i = std::max (from, 1); i < to; ++i)
            d = std::max (d, (double) std::abs (ch[(size_t) i] - ch[(size_t) i - 1]));
    return d;
}

constexpr int latency = 7;
constexpr int fade = 68 * 32 + 32; // the power smoother's 50 ms in ticks at 44.1 kHz, plus the tick it starts in
} // namespace

TEST (HostBypass, OnlyLv2ReportsNoBypassParameter)
{
    struct Case { Wrapper type; bool reported; const char* what; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_Undefined, true, "no wrapper" },
        { juce::AudioProcessor::wrapperType_VST3, true, "VST3" },
        { juce::AudioProcessor::wrapperType_Standalone, true, "Standalone" },
        { juce::AudioProcessor::wrapperType_LV2, false, "LV2" },
    };
    for (const auto& c : cases)
    {
        NextPluginType type (c.type);
        OrvelAudioProcessor p;
        auto* bypass = p.apvts.getParameter ("bypass");
        EXPECT_EQ (p.getBypassParameter(), c.reported ? bypass : nullptr) << c.what;
        // Still an ordinary parameter the host can automate.
        EXPECT_TRUE (bypass->isAutomatable()) << c.what;
        EXPECT_EQ (p.getParameters()[24], bypass) << c.what;
    }
}

// Off: a crossfade to the input late by the reported latency, as the power switch gives. On again: a crossfade
// back to the chain, which kept running, so it ends exactly where a never-bypassed processor is.
TEST (HostBypass, HostSwitchCrossfadesToTheDelayedInputAndBack)
{
    Lv2Host h, reference;
    engage (h);
    engage (reference);
    const int warm = 32 * 100, off = 6000, on = 6000;
    const auto in = bass (warm + off + on);
    const auto expectedOn = reference.run (in, 128);

    const auto [first, rest] = splitAt (in, warm);
    const auto [offPart, onPart] = splitAt (rest, off);
    h.run (first, 128);
    const auto bypassed = h.run (offPart, 128, true);
    const auto back = h.run (onPart, 128);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        // Not a jump: two ticks in, the output is neither the input nor its delayed copy yet.
        EXPECT_GT (std::abs (bypassed[ch][64] - in[ch][(size_t) (warm + 64 - latency)]), 1e-3);
        EXPECT_GT (std::abs (bypassed[ch][64] - in[ch][(size_t) (warm + 64)]), 1e-3);
        for (int i = fade; i < off; ++i)
            ASSERT_EQ (bypassed[ch][(size_t) i], in[ch][(size_t) (warm + i - latency)]) << i;
        for (int i = fade; i < on; ++i)
            ASSERT_NEAR (back[ch][(size_t) i], expectedOn[ch][(size_t) (warm + off + i)], 1e-6) << i;
    }
    EXPECT_GT (std::abs (back[0][64] - expectedOn[0][(size_t) (warm + off + 64)]), 1e-3);
    EXPECT_LT (largestStep (bypassed, 0, fade), 0.1);
    EXPECT_LT (largestStep (back, 0, fade), 0.1);
}

// A host that starts with the plug-in disabled gets the delayed input from the first sample, with no fade.
TEST (HostBypass, StartingBypassedGivesTheDelayedInputAtOnce)
{
    Lv2Host h;
    engage (h);
    const auto in = bass (2000);
    const auto out = h.run (in, 100, true);
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < in[ch].size(); ++i)
            ASSERT_EQ (out[ch][i], i < (size_t) latency ? 0.0f : in[ch][i - latency]) << i;
}

// In LV2 "bypass" still switches power, and a preset leaves it where it was, as in the other formats.
TEST (HostBypass, Lv2BypassParameterSwitchesPowerAndSurvivesPresets)
{
    Lv2Host h;
    engage (h);
    h.set ("bypass", 1.0f);
    h.processor.setCurrentProgram (2);
    EXPECT_FLOAT_EQ (h.processor.bypassRaw->load(), 1.0f);
    h.processor.reset();
    const auto in = bass (2000);
    const auto out = h.run (in, 128);
    for (size_t i = latency; i < in[0].size(); ++i)
        ASSERT_EQ (out[0][i], in[0][i - latency]) << i;
}
