/*
 * Checks what a new processor reports to its host, which bus layouts it accepts, and when the link
 * switch records the two levels as anchors. Each test builds its own processor and never prepares
 * it for playback. Parameter writes take the host's notifying route, because the anchors are
 * captured in response to the change.
 */
#include <gtest/gtest.h>
#include "engine/PluginProcessor.h"

namespace
{
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layoutOf (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Expects plain units and an existing ID; the looked-up pointer isn't checked.
void setPlain (OrvelAudioProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}
} // namespace

TEST (Processor, HostFacingBasics)
{
    OrvelAudioProcessor p;
    EXPECT_EQ (p.getName(), "Orvel");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.3);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBypassParameter(), p.apvts.getParameter ("bypass"));
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    // No prepareToPlay has run, so this is the starting value, not a rate given by a host.
    EXPECT_DOUBLE_EQ (p.sampleRate.load(), 44100.0);
    EXPECT_EQ (p.currentProgram.load(), 0);
    EXPECT_EQ (p.abSlot, 0);
    EXPECT_FALSE (p.abState[0].isValid());
    EXPECT_FALSE (p.abState[1].isValid());
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), 0.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorNeck.load(), 0.0f);
}

TEST (Processor, BusLayoutRule)
{
    OrvelAudioProcessor p;
    struct Case { Set in, out; bool accepted; const char* what; };
    // Input and output must match and be mono or stereo: 5.1 fails although both sides agree.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, "mono/mono" },
        { Set::stereo(), Set::stereo(), true, "stereo/stereo" },
        { Set::mono(), Set::stereo(), false, "mono/stereo" },
        { Set::stereo(), Set::mono(), false, "stereo/mono" },
        { Set::create5point1(), Set::create5point1(), false, "5.1" },
        { Set::disabled(), Set::disabled(), false, "no buses" },
        { Set::disabled(), Set::stereo(), false, "no input" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.what;
}

TEST (Processor, LinkCapturesAnchorsOnlyWhenSwitchedOn)
{
    OrvelAudioProcessor p;
    setPlain (p, "bodyLevel", -3.0f);
    setPlain (p, "neckLevel", 2.0f);
    setPlain (p, "link", 1.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), -3.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorNeck.load(), 2.0f);

    // Moving the levels and repeating "on" keeps the anchors.
    setPlain (p, "bodyLevel", 5.0f);
    setPlain (p, "neckLevel", -7.0f);
    // 0.9 still counts as on, so there is no step from off to on and nothing is captured.
    setPlain (p, "link", 0.9f);
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), -3.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorNeck.load(), 2.0f);

    // Off keeps them too; on again captures the new levels.
    setPlain (p, "link", 0.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), -3.0f);
    setPlain (p, "link", 1.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), 5.0f);
    EXPECT_FLOAT_EQ (p.linkAnchorNeck.load(), -7.0f);

    // Exactly 0.5 is not "on".
    setPlain (p, "link", 0.0f);
    setPlain (p, "bodyLevel", 1.0f);
    // Capturing needs a value above 0.5, although the switch's text already reads On at 0.5. The
    // anchor therefore stays at 5 while the level is 1.
    setPlain (p, "link", 0.5f);
    EXPECT_FLOAT_EQ (p.linkAnchorBody.load(), 5.0f);
}
