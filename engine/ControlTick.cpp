#include "engine/PluginProcessor.h"
#include <cmath>

namespace
{
// Parameters are already finite; this keeps a stray value from ever reaching a filter.
inline float read (const std::atomic<float>* p, float fallback) noexcept
{
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

inline float dbToGain (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }

inline int truncated (float v) noexcept { return (int) v; }

inline double beatsPerCycleFor (float pumSync) noexcept
{
    const int t = truncated (pumSync);
    return t < 1 ? 1.0 : (t == 1 ? 0.5 : 0.25);
}

inline float enableFor (float bypassValue) noexcept { return bypassValue > 0.5f ? 0.0f : 1.0f; }

template <typename SmoothType>
void snapSmoother (SmoothType& s, float v) noexcept { s.setCurrentAndTargetValue (v); }
} // namespace

OrvelAudioProcessor::BandGains OrvelAudioProcessor::bandGains() const noexcept
{
    const float bodySolo = read (bodySoloRaw, 0.0f), neckSolo = read (neckSoloRaw, 0.0f);
    const bool noSolo = ! (bodySolo > 0.5f) && ! (neckSolo > 0.5f);
    const bool bodyAudible = read (bodyMuteRaw, 0.0f) < 0.5f && (noSolo || bodySolo > 0.5f);
    const bool neckAudible = read (neckMuteRaw, 0.0f) < 0.5f && (noSolo || neckSolo > 0.5f);

    const float bodyLevel = read (bodyLevelRaw, 0.0f), neckLevel = read (neckLevelRaw, 0.0f);
    float bodyDb = bodyLevel, neckDb = neckLevel;
    if (read (linkRaw, 0.0f) > 0.5f)
    {
        bodyDb = juce::jlimit (-24.0f, 12.0f, bodyLevel + (neckLevel - linkAnchorNeck.load()));
        neckDb = juce::jlimit (-24.0f, 12.0f, neckLevel + (bodyLevel - linkAnchorBody.load()));
    }
    return { bodyAudible && bodyDb > -100.0f ? dbToGain (bodyDb) : 0.0f,
             neckAudible && neckDb > -100.0f ? dbToGain (neckDb) : 0.0f };
}

void OrvelAudioProcessor::controlTick() noexcept
{
    const float xoverRawHz = read (xoverRaw, 100.0f);
    const auto gains = bandGains();

    // 1. Targets.
    xoverSmooth.setTargetValue (xoverRawHz);
    squeezeSmooth.setTargetValue (read (squeezeRaw, 0.0f));
    ompfSmooth.setTargetValue (read (ompfRaw, 0.0f));
    pumSmooth.setTargetValue (read (pumRaw, 0.0f));
    crushInSmooth.setTargetValue (read (crushInRaw, 0.0f));
    crushOutSmooth.setTargetValue (read (crushOutRaw, 5.0f));
    gritDriveSmooth.setTargetValue (read (gritDriveRaw, 0.0f));
    masterSmooth.setTargetValue (dbToGain (read (masterRaw, 0.0f)));
    powerSmooth.setTargetValue (read (bypassRaw, 0.0f) > 0.5f ? 0.0f : 1.0f);
    bodyGainSmooth.setTargetValue (gains.body);
    neckGainSmooth.setTargetValue (gains.neck);
    mixSmooth.setTargetValue (juce::jlimit (0.0f, 1.0f, read (mixRaw, 100.0f) * 0.01f));
    bodyToneSmooth.setTargetValue (read (bodyToneRaw, 0.0f));
    neckToneSmooth.setTargetValue (read (neckToneRaw, 0.0f));
    bodyMonoSmooth.setTargetValue (numChannels == 2 && read (bodyMonoRaw, 0.0f) > 0.5f ? 1.0f : 0.0f);

    // 2. Unsmoothed choices.
    grit.setMode (juce::jlimit (0, 2, truncated (read (gritColorRaw, 0.0f))));
    ompf.setFocus (truncated (read (ompfFocusRaw, 0.0f)) > 0 ? 1 : 0);
    pump.setBeatsPerCycle (beatsPerCycleFor (read (pumSyncRaw, 0.0f)));

    // 3. Smoothed module settings.
    const float xover = xoverSmooth.getNextValue();
    crossover.setFrequency (juce::jlimit (20.0, 400.0, (double) xover));
    squeezeComp.setAmount (squeezeSmooth.getNextValue(), false);
    ompf.setIntensity (juce::jlimit (0.0f, 10.0f, ompfSmooth.getNextValue()) * 0.1f);
    pump.setDepth (juce::jlimit (0.0f, 100.0f, pumSmooth.getNextValue()) * 0.01f);
    crush.setInput (crushInSmooth.getNextValue());
    crush.setOutput (crushOutSmooth.getNextValue());
    crush.setSidechainHz (juce::jlimit (20.0, 2000.0, 2.0 * xover));
    lowCut.applyRule (read (lowCutRaw, 19.0f), xover);
    bodyTilt.setTilt (bodyToneSmooth.getNextValue());
    neckTilt.setTilt (neckToneSmooth.getNextValue());

    // 4. Trim and switches.
    trimSmooth.setTargetValue (dbToGain (read (inputTrimRaw, 0.0f)));
    squeezeOnSmooth.setTargetValue (enableFor (read (bypassSqueezeRaw, 0.0f)));
    ompfOnSmooth.setTargetValue (enableFor (read (bypassOmpfRaw, 0.0f)));
    pumOnSmooth.setTargetValue (enableFor (read (bypassPumRaw, 0.0f)));
    crushOnSmooth.setTargetValue (enableFor (read (bypassCrushRaw, 0.0f)));
    grit.setEnabled (read (bypassGritRaw, 0.0f) < 0.5f ? 1.0f : 0.0f, false);

    // 5. GRIT drive.
    grit.setDrive (gritDriveSmooth.getNextValue(), false);

    // 6. Per-sample ramps aimed at this tick's values.
    squeezeOnRamp.setTarget (squeezeOnSmooth.getNextValue());
    ompfOnRamp.setTarget (ompfOnSmooth.getNextValue());
    pumOnRamp.setTarget (pumOnSmooth.getNextValue());
    crushOnRamp.setTarget (crushOnSmooth.getNextValue());
    bodyGainRamp.setTarget (bodyGainSmooth.getNextValue());
    neckGainRamp.setTarget (neckGainSmooth.getNextValue());
    mixRamp.setTarget (mixSmooth.getNextValue());
    bodyMonoRamp.setTarget (bodyMonoSmooth.getNextValue());
    masterRamp.setTarget (masterSmooth.getNextValue());
    powerRamp.setTarget (powerSmooth.getNextValue());
}

// After prepare or reset: clear every state and jump every smoother, ramp and module to the current parameters.
void OrvelAudioProcessor::resetAndSnap() noexcept
{
    chainOversampler->reset();
    gritOversampler->reset();
    dryNeckOversampler->reset();
    crossover.reset();
    bodyTilt.reset();
    neckTilt.reset();
    for (auto* ring : { bodyAlign, dryBodyAlign })
        for (int ch = 0; ch < 2; ++ch)
            std::fill (ring[ch], ring[ch] + maxAlign, 0.0f);
    bodyAlignPos = dryBodyAlignPos = 0;
    for (auto& line : bypassDelay)
        std::fill (line.begin(), line.end(), 0.0f);
    bypassDelayPos = 0;
    dryPrimed = false;
    tickPos = 0;

    const float xoverRawHz = read (xoverRaw, 100.0f);
    const auto gains = bandGains();
    const float squeeze = read (squeezeRaw, 0.0f), ompfAmount = read (ompfRaw, 0.0f), pum = read (pumRaw, 0.0f);
    const float crushIn = read (crushInRaw, 0.0f), crushOut = read (crushOutRaw, 5.0f), drive = read (gritDriveRaw, 0.0f);
    const float bodyTone = read (bodyToneRaw, 0.0f), neckTone = read (neckToneRaw, 0.0f);
    const float trim = dbToGain (read (inputTrimRaw, 0.0f));

    snapSmoother (xoverSmooth, xoverRawHz);
    snapSmoother (squeezeSmooth, squeeze);
    snapSmoother (ompfSmooth, ompfAmount);
    snapSmoother (pumSmooth, pum);
    snapSmoother (crushInSmooth, crushIn);
    snapSmoother (crushOutSmooth, crushOut);
    snapSmoother (gritDriveSmooth, drive);
    snapSmoother (masterSmooth, dbToGain (read (masterRaw, 0.0f)));
    snapSmoother (powerSmooth, read (bypassRaw, 0.0f) > 0.5f ? 0.0f : 1.0f);
    snapSmoother (bodyGainSmooth, gains.body);
    snapSmoother (neckGainSmooth, gains.neck);
    snapSmoother (mixSmooth, juce::jlimit (0.0f, 1.0f, read (mixRaw, 100.0f) * 0.01f));
    snapSmoother (bodyToneSmooth, bodyTone);
    snapSmoother (neckToneSmooth, neckTone);
    snapSmoother (bodyMonoSmooth, numChannels == 2 && read (bodyMonoRaw, 0.0f) > 0.5f ? 1.0f : 0.0f);
    snapSmoother (squeezeOnSmooth, enableFor (read (bypassSqueezeRaw, 0.0f)));
    snapSmoother (ompfOnSmooth, enableFor (read (bypassOmpfRaw, 0.0f)));
    snapSmoother (pumOnSmooth, enableFor (read (bypassPumRaw, 0.0f)));
    snapSmoother (crushOnSmooth, enableFor (read (bypassCrushRaw, 0.0f)));

    squeezeOnRamp.snapTo (squeezeOnSmooth.getCurrentValue());
    ompfOnRamp.snapTo (ompfOnSmooth.getCurrentValue());
    pumOnRamp.snapTo (pumOnSmooth.getCurrentValue());
    crushOnRamp.snapTo (crushOnSmooth.getCurrentValue());
    bodyGainRamp.snapTo (bodyGainSmooth.getCurrentValue());
    neckGainRamp.snapTo (neckGainSmooth.getCurrentValue());
    mixRamp.snapTo (mixSmooth.getCurrentValue());
    bodyMonoRamp.snapTo (bodyMonoSmooth.getCurrentValue());
    masterRamp.snapTo (masterSmooth.getCurrentValue());
    powerRamp.snapTo (powerSmooth.getCurrentValue());
    trimSmooth.setCurrentAndTargetValue (trim);
    trimLag = trim;

    lowCut.reset (read (lowCutRaw, 19.0f), xoverRawHz);

    squeezeComp.reset();
    squeezeComp.setAmount (squeeze, true);

    ompf.setFocus (truncated (read (ompfFocusRaw, 0.0f)) > 0 ? 1 : 0);
    ompf.setIntensity (juce::jlimit (0.0f, 10.0f, ompfAmount) * 0.1f);
    ompf.reset();

    pump.reset();
    pump.setBeatsPerCycle (beatsPerCycleFor (read (pumSyncRaw, 0.0f)));

    crush.setInput (crushIn);
    crush.setOutput (crushOut);
    crush.reset();

    grit.setMode (juce::jlimit (0, 2, truncated (read (gritColorRaw, 0.0f))));
    grit.reset();
    grit.setEnabled (read (bypassGritRaw, 0.0f) < 0.5f ? 1.0f : 0.0f, true);
    grit.setDrive (drive, true);

    bodyTilt.setTilt (bodyTone);
    neckTilt.setTilt (neckTone);
}
