#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "engine/AnalyzerRing.h"
#include "engine/ConversionShortcut.h"
#include "engine/HalfbandOversampler.h"
#include "engine/StateDocument.h"
#include "engine/StereoLevel.h"
#include "engine/dsp/Crossover.h"
#include "engine/dsp/FetComp.h"
#include "engine/dsp/HarmonicBass.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/LowCut.h"
#include "engine/dsp/Saturator.h"
#include "engine/dsp/SyncDucker.h"
#include "engine/dsp/TiltEq.h"
#include "engine/dsp/VcaComp.h"

// The plug-in instance: parameters, the two-band chain, meters, presets, state and A/B snapshots.
class OrvelAudioProcessor : public juce::AudioProcessor,
                            private juce::AudioProcessorValueTreeState::Listener
{
public:
    OrvelAudioProcessor();
    ~OrvelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    // A host's own bypass without our parameter (LV2's enabled port): the power fade, as if "bypass" were on.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The parameter tree's type, the root element of a saved state.
    static constexpr const char* stateRoot = "PARAMS";
    // The most bytes a saved state may have, envelope included.
    static constexpr std::size_t maxStateBytes = orvel::StateDocumentLimits::wholeStateBytes;
    // A saved state as setStateInformation reads it (envelope, document and our root element checked), as
    // the tree of what it keeps (`orvel::keptState`); invalid for anything else, so other programs' blobs
    // are told apart safely.
    static juce::ValueTree readStateXml (const void* data, int sizeInBytes);

    // The parameter tree with "currentProgram" and the LINK anchors, as saved; used by A/B.
    juce::ValueTree stateWithExtras();
    // Restores a tree made by stateWithExtras (or read from a saved state).
    void applyState (const juce::ValueTree& state);

    juce::AudioProcessorValueTreeState apvts;

    norvask::AnalyzerRing bodyRing, neckRing;
    std::atomic<float> squeezeGrDb { 0.0f }, crushGrDb { 0.0f };
    norvask::StereoLevel inputLevel, outputLevel;
    std::atomic<int> editorWidth { 0 };
    std::atomic<float> linkAnchorBody { 0.0f }, linkAnchorNeck { 0.0f };

    // Plain values, one per parameter, for lock-free reads.
    std::atomic<float>* xoverRaw = nullptr;
    std::atomic<float>* linkRaw = nullptr;
    std::atomic<float>* bodyMuteRaw = nullptr;
    std::atomic<float>* bodySoloRaw = nullptr;
    std::atomic<float>* squeezeRaw = nullptr;
    std::atomic<float>* ompfRaw = nullptr;
    std::atomic<float>* ompfFocusRaw = nullptr;
    std::atomic<float>* pumRaw = nullptr;
    std::atomic<float>* pumSyncRaw = nullptr;
    std::atomic<float>* bodyLevelRaw = nullptr;
    std::atomic<float>* neckMuteRaw = nullptr;
    std::atomic<float>* neckSoloRaw = nullptr;
    std::atomic<float>* crushInRaw = nullptr;
    std::atomic<float>* crushOutRaw = nullptr;
    std::atomic<float>* gritDriveRaw = nullptr;
    std::atomic<float>* gritColorRaw = nullptr;
    std::atomic<float>* neckLevelRaw = nullptr;
    std::atomic<float>* masterRaw = nullptr;
    std::atomic<float>* bypassRaw = nullptr;
    std::atomic<float>* bypassSqueezeRaw = nullptr;
    std::atomic<float>* bypassOmpfRaw = nullptr;
    std::atomic<float>* bypassPumRaw = nullptr;
    std::atomic<float>* bypassCrushRaw = nullptr;
    std::atomic<float>* bypassGritRaw = nullptr;
    std::atomic<float>* inputTrimRaw = nullptr;
    std::atomic<float>* mixRaw = nullptr;
    std::atomic<float>* bodyMonoRaw = nullptr;
    std::atomic<float>* lowCutRaw = nullptr;
    std::atomic<float>* bodyToneRaw = nullptr;
    std::atomic<float>* neckToneRaw = nullptr;

    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<int> currentProgram { 0 };

    // A/B compare: touched only on the message thread.
    int abSlot = 0;
    juce::ValueTree abState[2];

    // The LINK rule: with LINK on, each band moves by the other's distance from its anchor, within -24..12 dB.
    // The engine and the editor (caps, LINK click) share it.
    struct BandLevels
    {
        float body, neck;
    };
    static BandLevels linkedLevels (float bodyDb, float neckDb, float anchorBody, float anchorNeck) noexcept
    {
        return { juce::jlimit (-24.0f, 12.0f, bodyDb + (neckDb - anchorNeck)),
                 juce::jlimit (-24.0f, 12.0f, neckDb + (bodyDb - anchorBody)) };
    }

    int getReportedLatency() const noexcept { return reportedLatency; }
    // Position inside the 32-sample control tick; a tick runs whenever a sub-block starts at 0.
    int getTickPosition() const noexcept { return tickPos; }

private:
    static constexpr int tickLength = 32;
    static constexpr int chainLength = 2 * tickLength;
    static constexpr int maxAlign = 2048;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    struct BandGains
    {
        float body, neck;
    };
    BandGains bandGains() const noexcept;

    // What the parameters ask of the smoothers and modules; the tick aims at it, a reset snaps to it.
    struct ControlTargets
    {
        float xover, squeeze, ompf, pum, crushIn, crushOut, gritDrive, master, power, bodyGain, neckGain, mix,
            bodyTone, neckTone, bodyMono, squeezeOn, ompfOn, pumOn, crushOn, gritOn, trim, lowCut;
        int gritMode, ompfFocus;
        double beatsPerCycle;
    };
    ControlTargets readTargets() const noexcept;
    template <typename Fn>
    void forEachTickSmoother (const ControlTargets& targets, Fn&& fn) noexcept;
    template <typename Fn>
    void forEachRamp (Fn&& fn) noexcept;
    void render (juce::AudioBuffer<float>& buffer) noexcept;
    void controlTick() noexcept;
    void resetAndSnap() noexcept;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int pos, int n, int used) noexcept;
    template <typename Module>
    void runWithEnable (orvel::LinearRamp& enable, float* const* band, int used, int n, Module&& module) noexcept;
    void publishMeters (const juce::AudioBuffer<float>& buffer, int used) noexcept;

    std::atomic<bool> linkOn { false };
    // Set by the audio thread for each block: true when the host asked for its bypass instead of processing.
    bool hostBypassed = false;
    int tickPos = 0;
    std::atomic<bool> resetPending { false };

    orvel::Crossover crossover;
    orvel::VcaComp squeezeComp;
    orvel::HarmonicBass ompf;
    orvel::SyncDucker pump;
    orvel::FetComp crush;
    orvel::Saturator grit;
    orvel::LowCut lowCut;
    orvel::TiltEq bodyTilt { orvel::TiltEq::Band::body };
    orvel::TiltEq neckTilt { orvel::TiltEq::Band::neck };

    // Same half-band polyphase IIR filters and latencies as juce::dsp::Oversampling at maximum quality.
    std::unique_ptr<orvel::HalfbandOversampler> chainOversampler, gritOversampler;
    // While GRIT skips, its 8x conversion is computed at the chain rate instead; the oversampler takes
    // over again, warmed from the shortcut's history, when GRIT runs. It waits `ConversionShortcut::history`
    // samples after GRIT stops so the conversion's memory of the saturated signal has died away.
    orvel::ConversionShortcut gritShortcut;
    bool gritOnShortcut = false;
    int gritIdleSamples = 0;
    float bodyAlign[2][maxAlign] {};
    int alignDelay = 0;
    int bodyAlignPos = 0;
    float bodyBuf[2][chainLength] {};
    float neckBuf[2][chainLength] {};
    float inputCopy[2][tickLength] {};

    // The dry NECK band's 8x conversion has nothing between up and down: always the shortcut.
    std::unique_ptr<orvel::ConversionShortcut> dryNeckOversampler;
    float dryBodyAlign[2][maxAlign] {};
    int dryBodyAlignPos = 0;
    float dryBody[2][chainLength] {};
    float dryNeck[2][chainLength] {};
    bool dryPrimed = false;

    // Tick smoothers (stepped once per 32 host samples) and the per-sample ramps they aim.
    using Smooth = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smooth xoverSmooth, squeezeSmooth, ompfSmooth, pumSmooth, crushInSmooth, crushOutSmooth, gritDriveSmooth,
        bodyGainSmooth, neckGainSmooth, masterSmooth, powerSmooth, bodyToneSmooth, neckToneSmooth, mixSmooth;
    Smooth squeezeOnSmooth, ompfOnSmooth, pumOnSmooth, crushOnSmooth;
    Smooth bodyMonoSmooth;
    orvel::LinearRamp squeezeOnRamp, ompfOnRamp, pumOnRamp, crushOnRamp, bodyGainRamp, neckGainRamp, mixRamp, bodyMonoRamp;
    orvel::LinearRamp masterRamp, powerRamp;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> trimSmooth;
    float trimLag = 1.0f;
    float trimLagCoeff = 1.0f;

    float preBuf[2][chainLength] {};

    std::vector<float> bypassDelay[2];
    int bypassDelayPos = 0;
    int reportedLatency = 0;
    int numChannels = 2;
    int ringPhase = 0;

    // Per-block meter and gain-reduction accumulators.
    double inputSum[2] {};
    float inputPeak[2] {};
    float squeezeMinDb = 0.0f, crushMinDb = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvelAudioProcessor)
};
