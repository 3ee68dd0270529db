/*
 * Turns the plug-in's parameters into settings for the audio chain. readTargets takes a snapshot
 * in engine units; controlTick aims the smoothers at it, moves them one step and hands the results
 * to the modules and the per-sample ramps, while resetAndSnap clears the audio state and jumps to
 * the snapshot at once. Both go through the lists in forEachTickSmoother and forEachRamp, so the
 * running and the reset path cover the same smoothers. Smoothers move once per controlTick call,
 * so their times count in ticks, not samples.
 */
#include "engine/PluginProcessor.h"
#include <cmath>

namespace
{
// Parameters are already finite; this keeps a stray value from ever reaching a filter.
inline float read (const std::atomic<float>* p, float fallback) noexcept
{
    // p is used unchecked, so the parameter pointers must be set before any of this runs.
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

// -100 dB and below is true silence, not the 0.00001 the formula would give; -20 dB gives 0.1.
inline float dbToGain (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }

// Cuts towards zero, so 1.9 gives 1. The value must be finite and fit an int, or the cast is
// undefined; read() takes care of the first.
inline int truncated (float v) noexcept { return (int) v; }

inline double beatsPerCycleFor (float pumSync) noexcept
{
    // Below 1 gives one beat per cycle, 1 up to just under 2 gives half a beat, and 2 or more a
    // quarter.
    const int t = truncated (pumSync);
    return t < 1 ? 1.0 : (t == 1 ? 0.5 : 0.25);
}

inline float enableFor (float bypassValue) noexcept { return bypassValue > 0.5f ? 0.0f : 1.0f; }
} // namespace

// Works out both band gains from solo, mute, level and link. Mute wins over solo: a band that is
// both stays silent. With both bands soloed, both play.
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
        // Linking replaces only the dB values used for the gains; which band is audible has
        // already been decided from solo and mute.
        const auto linked = linkedLevels (bodyLevel, neckLevel, linkAnchorBody.load(), linkAnchorNeck.load());
        bodyDb = linked.body;
        neckDb = linked.neck;
    }
    return { bodyAudible && bodyDb > -100.0f ? dbToGain (bodyDb) : 0.0f,
             neckAudible && neckDb > -100.0f ? dbToGain (neckDb) : 0.0f };
}

// Every smoother target and module setting that the parameters give, read once.
OrvelAudioProcessor::ControlTargets OrvelAudioProcessor::readTargets() const noexcept
{
    const auto gains = bandGains();
    ControlTargets t;
    t.xover = read (xoverRaw, 100.0f);
    t.squeeze = read (squeezeRaw, 0.0f);
    t.ompf = read (ompfRaw, 0.0f);
    t.pum = read (pumRaw, 0.0f);
    t.crushIn = read (crushInRaw, 0.0f);
    t.crushOut = read (crushOutRaw, 5.0f);
    t.gritDrive = read (gritDriveRaw, 0.0f);
    t.master = dbToGain (read (masterRaw, 0.0f));
    // Either the host's bypass or the plug-in's own parameter is enough to bring power to 0.
    t.power = hostBypassed || read (bypassRaw, 0.0f) > 0.5f ? 0.0f : 1.0f;
    t.bodyGain = gains.body;
    t.neckGain = gains.neck;
    t.mix = juce::jlimit (0.0f, 1.0f, read (mixRaw, 100.0f) * 0.01f);
    t.bodyTone = read (bodyToneRaw, 0.0f);
    t.neckTone = read (neckToneRaw, 0.0f);
    // Folding to mono needs two channels; in any other layout the target stays 0 whatever the
    // switch says.
    t.bodyMono = numChannels == 2 && read (bodyMonoRaw, 0.0f) > 0.5f ? 1.0f : 0.0f;
    t.squeezeOn = enableFor (read (bypassSqueezeRaw, 0.0f));
    t.ompfOn = enableFor (read (bypassOmpfRaw, 0.0f));
    t.pumOn = enableFor (read (bypassPumRaw, 0.0f));
    t.crushOn = enableFor (read (bypassCrushRaw, 0.0f));
    // GRIT counts as bypassed at exactly 0.5, unlike the other four switches.
    t.gritOn = read (bypassGritRaw, 0.0f) < 0.5f ? 1.0f : 0.0f;
    t.trim = dbToGain (read (inputTrimRaw, 0.0f));
    t.lowCut = read (lowCutRaw, 19.0f);
    // Truncated first, then clamped: 2.7 gives mode 2, and so does 5.
    t.gritMode = juce::jlimit (0, 2, truncated (read (gritColorRaw, 0.0f)));
    t.ompfFocus = truncated (read (ompfFocusRaw, 0.0f)) > 0 ? 1 : 0;
    t.beatsPerCycle = beatsPerCycleFor (read (pumSyncRaw, 0.0f));
    return t;
}

// The one list that pairs smoothers with targets. trimSmooth is not in it, so both callers set it
// themselves; a new smoother belongs here, or it would miss either its targets or its reset.
template <typename Fn>
void OrvelAudioProcessor::forEachTickSmoother (const ControlTargets& t, Fn&& fn) noexcept
{
    fn (xoverSmooth, t.xover);
    fn (squeezeSmooth, t.squeeze);
    fn (ompfSmooth, t.ompf);
    fn (pumSmooth, t.pum);
    fn (crushInSmooth, t.crushIn);
    fn (crushOutSmooth, t.crushOut);
    fn (gritDriveSmooth, t.gritDrive);
    fn (masterSmooth, t.master);
    fn (powerSmooth, t.power);
    fn (bodyGainSmooth, t.bodyGain);
    fn (neckGainSmooth, t.neckGain);
    fn (mixSmooth, t.mix);
    fn (bodyToneSmooth, t.bodyTone);
    fn (neckToneSmooth, t.neckTone);
    fn (bodyMonoSmooth, t.bodyMono);
    fn (squeezeOnSmooth, t.squeezeOn);
    fn (ompfOnSmooth, t.ompfOn);
    fn (pumOnSmooth, t.pumOn);
    fn (crushOnSmooth, t.crushOn);
}

// Pairs each per-sample ramp with the smoother it follows. In controlTick the callback also
// advances that smoother, so one listed here must not be stepped anywhere else in the tick, or it
// would move at double speed.
template <typename Fn>
void OrvelAudioProcessor::forEachRamp (Fn&& fn) noexcept
{
    fn (squeezeOnRamp, squeezeOnSmooth);
    fn (ompfOnRamp, ompfOnSmooth);
    fn (pumOnRamp, pumOnSmooth);
    fn (crushOnRamp, crushOnSmooth);
    fn (bodyGainRamp, bodyGainSmooth);
    fn (neckGainRamp, neckGainSmooth);
    fn (mixRamp, mixSmooth);
    fn (bodyMonoRamp, bodyMonoSmooth);
    fn (masterRamp, masterSmooth);
    fn (powerRamp, powerSmooth);
}

// Runs one control step: a snapshot, new targets, then one step of each smoother in the shared
// list, either directly for a module setting or through its ramp.
void OrvelAudioProcessor::controlTick() noexcept
{
    const auto t = readTargets();

    // 1. Targets; the smoothers are independent, so setting them all here is the same as in steps.
    forEachTickSmoother (t, [] (Smooth& s, float v) { s.setTargetValue (v); });
    // Only the target is set here; unlike the listed smoothers, this one is not advanced in this
    // function.
    trimSmooth.setTargetValue (t.trim);

    // 2. Unsmoothed choices.
    grit.setMode (t.gritMode);
    ompf.setFocus (t.ompfFocus);
    pump.setBeatsPerCycle (t.beatsPerCycle);

    // 3. Smoothed module settings.
    const float xover = xoverSmooth.getNextValue();
    // The crossover smoother is stepped once and the value kept, because three modules use it and
    // a second getNextValue would move it again. At 100 Hz the CRUSH sidechain below sits at 200
    // Hz.
    crossover.setFrequency (juce::jlimit (20.0, 400.0, (double) xover));
    squeezeComp.setAmount (squeezeSmooth.getNextValue(), false);
    ompf.setIntensity (juce::jlimit (0.0f, 10.0f, ompfSmooth.getNextValue()) * 0.1f);
    pump.setDepth (juce::jlimit (0.0f, 100.0f, pumSmooth.getNextValue()) * 0.01f);
    crush.setInput (crushInSmooth.getNextValue());
    crush.setOutput (crushOutSmooth.getNextValue());
    crush.setSidechainHz (juce::jlimit (20.0, 2000.0, 2.0 * xover));
    // The low cut itself goes in unsmoothed, together with the smoothed crossover.
    lowCut.applyRule (t.lowCut, xover);
    bodyTilt.setTilt (bodyToneSmooth.getNextValue());
    neckTilt.setTilt (neckToneSmooth.getNextValue());

    // 4-5. GRIT fades its own enable; its drive follows the smoother.
    grit.setEnabled (t.gritOn, false);
    grit.setDrive (gritDriveSmooth.getNextValue(), false);

    // 6. Per-sample ramps aimed at this tick's values.
    forEachRamp ([] (orvel::LinearRamp& r, Smooth& s) { r.setTarget (s.getNextValue()); });
}

// After prepare or reset: clear every state and jump every smoother, ramp and module to the current parameters.
void OrvelAudioProcessor::resetAndSnap() noexcept
{
    chainOversampler->reset();
    gritOversampler->reset();
    // A reset oversampler and a silent history are the same state: the shortcut may start at once.
    gritShortcut.reset();
    gritOnShortcut = false;
    gritIdleSamples = orvel::ConversionShortcut::history;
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

    const auto t = readTargets();
    // Smoothers must jump before the ramps, since each ramp snaps to its smoother's current value;
    // the other way round, ramps would start from stale levels.
    forEachTickSmoother (t, [] (Smooth& s, float v) { s.setCurrentAndTargetValue (v); });
    forEachRamp ([] (orvel::LinearRamp& r, Smooth& s) { r.snapTo (s.getCurrentValue()); });
    trimSmooth.setCurrentAndTargetValue (t.trim);
    // The lagging trim starts at the same gain as its smoother, so no old difference is carried
    // over the reset.
    trimLag = t.trim;

    lowCut.reset (t.lowCut, t.xover);

    squeezeComp.reset();
    squeezeComp.setAmount (t.squeeze, true);

    ompf.setFocus (t.ompfFocus);
    // The clamp and scale must match those in controlTick, or the first tick after a reset would
    // shift the intensity; 5 gives 0.5 in both.
    ompf.setIntensity (juce::jlimit (0.0f, 10.0f, t.ompf) * 0.1f);
    ompf.reset();

    pump.reset();
    pump.setBeatsPerCycle (t.beatsPerCycle);

    crush.setInput (t.crushIn);
    crush.setOutput (t.crushOut);
    crush.reset();

    grit.setMode (t.gritMode);
    grit.reset();
    // The last argument is true here and false in controlTick: after a reset GRIT takes its enable
    // and drive at once instead of fading to them.
    grit.setEnabled (t.gritOn, true);
    grit.setDrive (t.gritDrive, true);

    bodyTilt.setTilt (t.bodyTone);
    neckTilt.setTilt (t.neckTone);
}
