/*
 * Sets up the processor's parameter access and answers the host's simpler queries. The constructor
 * builds the parameter tree, caches a pointer to each parameter's atomic value so that other code
 * can read it without a lookup, then starts watching the LINK parameter. From then on
 * parameterChanged keeps linkOn and the two anchors in step with that switch. A host reset does no
 * work here; it leaves a flag that the next rendered block acts on.
 */
#include "engine/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "engine/ParameterIds.h"

namespace ids = orvel::ids;

OrvelAudioProcessor::OrvelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateRoot, createLayout())
{
    // The tree owns these atomics, so the pointers last as long as apvts does. An id missing from
    // createLayout yields null, and linkRaw and the two level pointers are dereferenced just
    // below.
    auto raw = [this] (const char* id) { return apvts.getRawParameterValue (id); };
    xoverRaw = raw (ids::xover);
    linkRaw = raw (ids::link);
    bodyMuteRaw = raw (ids::bodyMute);
    bodySoloRaw = raw (ids::bodySolo);
    squeezeRaw = raw (ids::squeeze);
    ompfRaw = raw (ids::ompf);
    ompfFocusRaw = raw (ids::ompfFocus);
    pumRaw = raw (ids::pum);
    pumSyncRaw = raw (ids::pumSync);
    bodyLevelRaw = raw (ids::bodyLevel);
    neckMuteRaw = raw (ids::neckMute);
    neckSoloRaw = raw (ids::neckSolo);
    crushInRaw = raw (ids::crushIn);
    crushOutRaw = raw (ids::crushOut);
    gritDriveRaw = raw (ids::gritDrive);
    gritColorRaw = raw (ids::gritColor);
    neckLevelRaw = raw (ids::neckLevel);
    masterRaw = raw (ids::master);
    bypassRaw = raw (ids::bypass);
    bypassSqueezeRaw = raw (ids::bypassSqueeze);
    bypassOmpfRaw = raw (ids::bypassOmpf);
    bypassPumRaw = raw (ids::bypassPum);
    bypassCrushRaw = raw (ids::bypassCrush);
    bypassGritRaw = raw (ids::bypassGrit);
    inputTrimRaw = raw (ids::inputTrim);
    mixRaw = raw (ids::mix);
    bodyMonoRaw = raw (ids::bodyMono);
    lowCutRaw = raw (ids::lowCut);
    bodyToneRaw = raw (ids::bodyTone);
    neckToneRaw = raw (ids::neckTone);

    // Anchors start at the current levels, so a project opened with LINK on begins with no offset.
    linkOn.exchange (linkRaw->load() > 0.5f);
    linkAnchorBody.exchange (bodyLevelRaw->load());
    linkAnchorNeck.exchange (neckLevelRaw->load());

    // Registered last, so no callback can meet a null pointer or unset anchors.
    apvts.addParameterListener (ids::link, this);
}

OrvelAudioProcessor::~OrvelAudioProcessor()
{
    apvts.removeParameterListener (ids::link, this);
}

const juce::String OrvelAudioProcessor::getName() const { return "Orvel"; }

void OrvelAudioProcessor::releaseResources() {}

double OrvelAudioProcessor::getTailLengthSeconds() const { return 0.3; }

bool OrvelAudioProcessor::acceptsMidi() const { return false; }

bool OrvelAudioProcessor::producesMidi() const { return false; }

// Several resets before the next block collapse into one, because the flag is taken with a single
// exchange.
void OrvelAudioProcessor::reset() { resetPending.exchange (true); }

juce::AudioProcessorParameter* OrvelAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 wrapper would write a host bypass parameter from the enabled port before every block, undoing
    // the power button and automation and notifying listeners on the audio thread. There "bypass" stays an
    // ordinary parameter and the port reaches processBlockBypassed instead.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return apvts.getParameter (ids::bypass);
}

juce::AudioProcessorEditor* OrvelAudioProcessor::createEditor()
{
    return new OrvelAudioProcessorEditor (*this);
}

bool OrvelAudioProcessor::hasEditor() const { return true; }

void OrvelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrvelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void OrvelAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID != ids::link)
        return;

    const bool on = newValue > 0.5f;
    // Anchors are captured on the off-to-on step alone. With both anchors at 0 dB and BODY moved
    // to 3 dB, linkedLevels raises NECK by 3 dB; capturing again on a repeated "on" would drop
    // that offset.
    if (on && ! linkOn.load())
    {
        linkAnchorBody.exchange (bodyLevelRaw->load());
        linkAnchorNeck.exchange (neckLevelRaw->load());
    }
    // Stored after the anchors, so a thread that sees LINK switch on also sees the anchors
    // belonging to it.
    linkOn.exchange (on);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvelAudioProcessor();
}
