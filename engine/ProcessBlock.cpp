/*
 * Prepares and runs the audio path from host buffer to meters. Preparation builds the converters,
 * derives the delays from their latencies and requests a reset, which the first non-empty block
 * carries out. Both block callbacks go through render, which sanitises the input and cuts the
 * block into pieces that never cross a 32-sample control tick. Each piece is trimmed, upsampled,
 * split into two bands, processed, mixed and brought back down, then crossfaded with a delayed
 * copy of the input. Ramps, ring positions and meter sums are members, so they carry over from one
 * piece to the next.
 */
#include "engine/PluginProcessor.h"
#include <hwy/targets.h>
#include <cmath>

namespace
{
using Oversampler = orvel::HalfbandOversampler;

std::unique_ptr<Oversampler> makeOversampler (int channels, int exponent, int maxBlock)
{
    auto os = std::make_unique<Oversampler> ((size_t) channels, (size_t) exponent);
    os->initProcessing ((size_t) maxBlock);
    return os;
}

// Converts a time into control ticks: 0.03125 is 1/32, one tick per 32 host samples. At 44100 Hz,
// 0.05 s gives 68.9, floored to 68 steps.
int tickSteps (double fs, double seconds) { return (int) std::floor (fs * 0.03125 * seconds); }

// A delay line as a per-sample loop runs it: sample k is written to slot (pos + k) % size after the
// slot `size - delay` further on was read. The same outputs and the same ring afterwards, in block
// copies. n is at most a chain-rate sub-block (64 samples).
void delayThroughRing (float* io, int n, float* ring, int size, int delay, int pos) noexcept
{
    // When size equals delay this is 0 and each slot is read just before its own overwrite; with
    // size = delay + 1 the oldest sample sits one slot further on.
    const int ahead = size - delay;
    float old[64];
    jassert (n <= 64);
    // Outputs beyond the delay come from this same block. With delay 3 and n 8, outputs 0 to 2
    // come from the ring and 3 to 7 are inputs 0 to 4. The old slots must be saved before the next
    // loop overwrites them.
    const int fromRing = std::min (n, delay);
    for (int k = 0; k < fromRing; ++k)
        old[k] = ring[(pos + k + ahead) % size];
    // A block longer than the ring would overwrite its own first samples, so just the last `size`
    // are stored. This has to happen while io still holds the input.
    for (int k = std::max (0, n - size); k < n; ++k)
        ring[(pos + k) % size] = io[k];
    // Runs backwards because the shift is in place; going forwards would copy samples that had
    // already been moved.
    for (int k = n - 1; k >= delay; --k)
        io[k] = io[k - delay];
    std::copy (old, old + fromRing, io);
}
} // namespace

void OrvelAudioProcessor::prepareToPlay (double rate, int maxBlock)
{
    // The DSP's SIMD target is chosen here (a CPU query), not on the audio thread's first call.
    hwy::GetChosenTarget().Update (hwy::SupportedTargets());

    sampleRate.store (rate);
    numChannels = getTotalNumOutputChannels() >= 2 ? 2 : 1;

    chainOversampler = makeOversampler (numChannels, 1, std::max (tickLength, maxBlock));
    // The 8x stage sits inside the 2x chain, so its largest block is one tick at chain rate, 64
    // samples.
    gritOversampler = makeOversampler (numChannels, 3, chainLength);
    gritOversampler->reset();
    gritShortcut.prepare (*gritOversampler, numChannels, chainLength);
    gritOnShortcut = false;
    gritIdleSamples = 0;
    // The dry band's conversion is the same filter: a copy of the freshly prepared one, not a second fit.
    dryNeckOversampler = std::make_unique<orvel::ConversionShortcut> (gritShortcut);
    dryPrimed = false;

    // Measured in chain-rate samples, and capped at the fixed size of the alignment rings.
    const long latency8x = std::lround (gritOversampler->getLatencyInSamples());
    alignDelay = latency8x < 1 ? 0 : (int) std::min<long> (latency8x, maxAlign);
    bodyAlignPos = 0;
    for (auto& ch : bodyAlign)
        std::fill (ch, ch + maxAlign, 0.0f);

    // alignDelay counts chain-rate samples, two per host sample, hence the half. An alignDelay of
    // 9 with a chain latency of 4.2 would give 8.7, reported as 9.
    reportedLatency = (int) std::lround (alignDelay * 0.5 + (double) chainOversampler->getLatencyInSamples());
    setLatencySamples (reportedLatency);
    // The length must match the ring size used for the power path in processSubBlock, which is
    // also the latency plus one.
    for (auto& line : bypassDelay)
        line.assign ((size_t) reportedLatency + 1, 0.0f);
    bypassDelayPos = 0;

    // The band modules run at twice the host rate and the saturator at eight times that, 16 times
    // the host rate. The low cut stays at the host rate because it runs before the upsampling.
    const double fs2 = 2.0 * rate;
    crossover.prepare (fs2, numChannels);
    squeezeComp.prepare (fs2);
    ompf.prepare (fs2);
    pump.prepare (fs2);
    crush.prepare (fs2);
    grit.prepare (8.0 * fs2);
    lowCut.prepare (rate, numChannels);
    bodyTilt.prepare (fs2, numChannels);
    neckTilt.prepare (fs2, numChannels);

    for (auto* s : { &xoverSmooth, &squeezeSmooth, &ompfSmooth, &pumSmooth, &crushInSmooth, &crushOutSmooth,
                     &gritDriveSmooth, &bodyGainSmooth, &neckGainSmooth, &masterSmooth, &powerSmooth, &bodyToneSmooth,
                     &neckToneSmooth, &mixSmooth })
        s->reset (tickSteps (rate, 0.05));
    for (auto* s : { &squeezeOnSmooth, &ompfOnSmooth, &pumOnSmooth, &crushOnSmooth })
        s->reset (tickSteps (rate, 0.005));
    bodyMonoSmooth.reset (tickSteps (rate, 0.02));
    // Trim is stepped once per host sample rather than once per tick, so its length is in samples.
    trimSmooth.reset ((int) std::floor (rate * 0.05));
    // One-pole coefficient with a 5 ms time constant, about 0.00416 at 48 kHz.
    trimLagCoeff = (float) (1.0 - std::exp (-1.0 / (0.005 * rate)));
    for (auto* r : { &squeezeOnRamp, &ompfOnRamp, &pumOnRamp, &crushOnRamp, &bodyGainRamp, &neckGainRamp, &mixRamp,
                     &bodyMonoRamp })
        r->length = chainLength;
    // These two ramps run at the host rate, the others at the chain rate, so 32 and 64 samples
    // both last one tick.
    masterRamp.length = powerRamp.length = tickLength;

    resetPending.exchange (true);
}

void OrvelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostBypassed = false;
    render (buffer);
}

// The chain keeps running, so switching back crossfades to where it would have been.
void OrvelAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    hostBypassed = true;
    render (buffer);
}

void OrvelAudioProcessor::render (juce::AudioBuffer<float>& buffer) noexcept
{
    // Decaying filter states would otherwise reach denormal values, which can be very slow to
    // compute.
    juce::ScopedNoDenormals noDenormals;

    const int used = std::min (numChannels, buffer.getNumChannels());
    const int total = buffer.getNumSamples();
    // Returns before the reset flag is taken, so an empty block does not use up a pending reset.
    if (total == 0 || chainOversampler == nullptr || used <= 0)
        return;

    if (resetPending.exchange (false))
        resetAndSnap();

    // Bad samples stop here, before any filter sees them.
    for (int ch = 0; ch < used; ++ch)
    {
        auto* x = buffer.getWritePointer (ch);
        // NaN and infinity become silence instead of a clamped value, since a NaN that entered a
        // recursive filter would stay in its state.
        for (int i = 0; i < total; ++i)
            x[i] = std::isfinite (x[i]) ? juce::jlimit (-32.0f, 32.0f, x[i]) : 0.0f;
    }
    // Channels beyond those processed would otherwise carry the host's input through to the
    // output.
    for (int ch = used; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, total);

    // These stand in when the host offers no play head, no position or no value for a field: 120
    // BPM, position 0, stopped.
    double bpm = 120.0, ppq = 0.0;
    bool playing = false;
    if (auto* head = getPlayHead())
        if (auto position = head->getPosition())
        {
            if (auto b = position->getBpm())
                bpm = *b;
            if (auto p = position->getPpqPosition())
                ppq = *p;
            playing = position->getIsPlaying();
        }
    pump.setTransport (bpm, ppq, playing);

    // processSubBlock adds to these piece by piece and publishMeters reads the totals, so they
    // must be zeroed once per block, before the loop.
    inputSum[0] = inputSum[1] = 0.0;
    inputPeak[0] = inputPeak[1] = 0.0f;
    squeezeMinDb = crushMinDb = 0.0f;

    for (int pos = 0; pos < total;)
    {
        // Stops at the tick boundary. With tickPos at 20 and 100 samples to render, the pieces are
        // 12, 32, 32 and 24, and tickPos ends at 24. Control ticks therefore stay 32 samples apart
        // whatever block sizes the host uses.
        const int n = std::min (total - pos, tickLength - tickPos);
        // The tick comes first, so the piece that starts here already runs towards the new
        // targets.
        if (tickPos == 0)
            controlTick();
        processSubBlock (buffer, pos, n, used);
        tickPos = (tickPos + n) % tickLength;
        pos += n;
    }

    publishMeters (buffer, used);
}

// Runs a module in place and blends its result with the input by the enable ramp. The module is
// called even when the ramp rests at 0, so its state keeps following the signal and switching it
// on fades into a running effect.
template <typename Module>
void OrvelAudioProcessor::runWithEnable (orvel::LinearRamp& enable, float* const* band, int used, int n, Module&& module) noexcept
{
    if (! enable.isMoving() && enable.current == 1.0f)
    {
        module (band, used, n);
        return;
    }
    // The module overwrites the band, so the unprocessed signal has to be saved first.
    for (int ch = 0; ch < used; ++ch)
        std::copy (band[ch], band[ch] + n, preBuf[ch]);
    module (band, used, n);
    for (int i = 0; i < n; ++i)
    {
        // One ramp step per sample, shared by both channels. At e = 0.25, an input of 0.8 and a
        // processed 0.4 give 0.7.
        const float e = enable.next();
        for (int ch = 0; ch < used; ++ch)
            band[ch][i] = preBuf[ch][i] + (band[ch][i] - preBuf[ch][i]) * e;
    }
}

void OrvelAudioProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int pos, int n, int used) noexcept
{
    // n is at most 32, so N never exceeds the 64 samples of the band buffers.
    const int N = 2 * n;
    float* io[2] = { buffer.getWritePointer (0, pos), used > 1 ? buffer.getWritePointer (1, pos) : nullptr };
    float* body[2] = { bodyBuf[0], bodyBuf[1] };
    float* neck[2] = { neckBuf[0], neckBuf[1] };
    float* dryB[2] = { dryBody[0], dryBody[1] };
    float* dryN[2] = { dryNeck[0], dryNeck[1] };

    // 1-2. Input copy for the power path, then trim and the input meter.
    for (int ch = 0; ch < used; ++ch)
        std::copy (io[ch], io[ch] + n, inputCopy[ch]);
    // Per-sample state in locals: the audio writes could otherwise alias it and force reloads.
    if (! trimSmooth.isSmoothing() && trimLag == trimSmooth.getCurrentValue())
    {
        // Settled trim: the lag stays where it is, so the gain is one number.
        const float lag = trimLag;
        for (int ch = 0; ch < used; ++ch)
        {
            float* x = io[ch];
            double sum = inputSum[ch];
            float peak = inputPeak[ch];
            for (int i = 0; i < n; ++i)
            {
                const float v = x[i] * lag;
                x[i] = v;
                sum += (double) v * v;
                peak = std::max (peak, std::abs (v));
            }
            inputSum[ch] = sum;
            inputPeak[ch] = peak;
        }
    }
    else
    {
        auto trim = trimSmooth;
        float lag = trimLag;
        double sum[2] = { inputSum[0], inputSum[1] };
        float peak[2] = { inputPeak[0], inputPeak[1] };
        for (int i = 0; i < n; ++i)
        {
            const float g = trim.getNextValue();
            // The gain applied is this lagged value, not the ramp itself, which rounds off the
            // corners where the ramp starts and stops.
            lag += (g - lag) * trimLagCoeff;
            for (int ch = 0; ch < used; ++ch)
            {
                const float x = io[ch][i] * lag;
                io[ch][i] = x;
                sum[ch] += (double) x * x;
                peak[ch] = std::max (peak[ch], std::abs (x));
            }
        }
        // The loop advanced copies; without this write-back the next piece would repeat the same
        // stretch of the ramp.
        trimSmooth = trim;
        trimLag = lag;
        for (int ch = 0; ch < used; ++ch)
            inputSum[ch] = sum[ch], inputPeak[ch] = peak[ch];
    }

    // 3. Low cut at the host rate.
    lowCut.process (io, used, n);

    // 4-5. Up to the chain rate and split.
    juce::dsp::AudioBlock<float> hostBlock (io, (size_t) used, (size_t) n);
    // The returned block is the oversampler's own storage. It is read by the crossover here and
    // filled again in step 12 for the trip back down.
    auto up = chainOversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (hostBlock));
    const float* upIn[2] = { up.getChannelPointer (0), used > 1 ? up.getChannelPointer (1) : nullptr };
    crossover.process (upIn, body, neck, used, N);

    // 6. Dry capture for MIX.
    const bool dryIdle = ! mixRamp.isMoving() && mixRamp.current == 1.0f;
    if (! dryIdle)
    {
        // First use after a spell at full wet: the dry delay and conversion still hold audio from
        // the last time they ran, so both are cleared.
        if (! dryPrimed)
        {
            dryNeckOversampler->reset();
            for (auto& ch : dryBodyAlign)
                std::fill (ch, ch + maxAlign, 0.0f);
            dryBodyAlignPos = 0;
        }
        dryPrimed = true;
        // Taken after trim, low cut and split but before the band modules, so MIX blends against
        // the trimmed and filtered signal, not the raw input.
        for (int ch = 0; ch < used; ++ch)
        {
            std::copy (body[ch], body[ch] + N, dryBody[ch]);
            std::copy (neck[ch], neck[ch] + N, dryNeck[ch]);
        }
    }
    else
    {
        dryPrimed = false;
    }

    // 7. BODY chain.
    runWithEnable (squeezeOnRamp, body, used, N, [this] (float* const* b, int c, int k) { squeezeComp.process (b, c, k); });
    runWithEnable (ompfOnRamp, body, used, N, [this] (float* const* b, int c, int k) { ompf.process (b, c, k); });
    runWithEnable (pumOnRamp, body, used, N, [this] (float* const* b, int c, int k) { pump.process (b, c, k); });
    bodyTilt.process (body, used, N);
    squeezeMinDb = std::min (squeezeMinDb, squeezeComp.lastGrDb);

    // 8. NECK chain; the 8x conversion runs even when GRIT skips itself (as the shortcut once GRIT has
    // been idle long enough).
    runWithEnable (crushOnRamp, neck, used, N, [this] (float* const* b, int c, int k) { crush.process (b, c, k); });
    {
        // The idle count is compared before this piece is added to it, so the shortcut takes over
        // only once a full `history` of idle samples has already passed. A single piece with GRIT
        // active sets the count back to 0.
        const bool gritIdle = grit.skips();
        const bool shortcut = gritIdle && gritIdleSamples >= orvel::ConversionShortcut::history;
        // The oversampler received nothing while the shortcut ran, so its filters need refilling
        // before it handles this piece.
        if (gritOnShortcut && ! shortcut)
            gritShortcut.warm (*gritOversampler);
        gritOnShortcut = shortcut;
        // Capped at `history`, so a long idle spell cannot overflow the counter.
        gritIdleSamples = gritIdle ? std::min (gritIdleSamples + N, orvel::ConversionShortcut::history) : 0;

        if (shortcut)
        {
            gritShortcut.process (neck, neck, used, N);
        }
        else
        {
            // With no output the shortcut just takes in the band, keeping its history current for
            // a later switch. It must come before the conversion below, which overwrites neck.
            gritShortcut.process (neck, nullptr, used, N);
            juce::dsp::AudioBlock<float> neckBlock (neck, (size_t) used, (size_t) N);
            auto fast = gritOversampler->processSamplesUp (juce::dsp::AudioBlock<const float> (neckBlock));
            float* fastPtrs[2] = { fast.getChannelPointer (0), used > 1 ? fast.getChannelPointer (1) : nullptr };
            grit.process (fastPtrs, used, (int) fast.getNumSamples());
            gritOversampler->processSamplesDown (neckBlock);
        }
    }
    neckTilt.process (neck, used, N);
    crushMinDb = std::min (crushMinDb, crush.lastGrDb);

    // 9. BODY waits for NECK's conversion latency.
    auto align = [this, used, N] (float* const* band, float (*ring)[maxAlign], int& ringPos)
    {
        // Also keeps the modulo below from dividing by zero.
        if (alignDelay <= 0)
            return;
        for (int ch = 0; ch < used; ++ch)
            delayThroughRing (band[ch], N, ring[ch], alignDelay, alignDelay, ringPos);
        // Advanced once after the channel loop, because both channels use the same position.
        ringPos = (ringPos + N) % alignDelay;
    };
    align (body, bodyAlign, bodyAlignPos);

    // 10. The dry bands get the same latency and phase as the processed ones.
    if (! dryIdle)
    {
        dryNeckOversampler->process (dryN, dryN, used, N);
        align (dryB, dryBodyAlign, dryBodyAlignPos);
    }

    // 11. BODY MONO.
    if (used == 2 && (bodyMonoRamp.isMoving() || bodyMonoRamp.current != 0.0f))
    {
        for (int i = 0; i < N; ++i)
        {
            const float a = bodyMonoRamp.next();
            // With left 0.8, right 0.2 and the ramp at 0.5, the mid is 0.5 and the outputs become
            // 0.65 and 0.35.
            const float m = (body[0][i] + body[1][i]) * 0.5f;
            // Writing one value to both sides makes them exactly equal, which the blend could miss
            // through rounding.
            if (a == 1.0f)
            {
                body[0][i] = body[1][i] = m;
            }
            else
            {
                body[0][i] += (m - body[0][i]) * a;
                body[1][i] += (m - body[1][i]) * a;
            }
        }
    }

    // 12. Band gains, sum and MIX into the oversampler's buffer, then the analyzer feed.
    float* upOut[2] = { up.getChannelPointer (0), used > 1 ? up.getChannelPointer (1) : nullptr };
    // Copies of the ramps are advanced here and stored back after the analyzer feed.
    auto bodyGain = bodyGainRamp, neckGain = neckGainRamp, mix = mixRamp;
    if (! bodyGain.isMoving() && ! neckGain.isMoving() && ! mix.isMoving())
    {
        // Steady gains: the same arithmetic as below in straight loops the compiler can vectorise.
        const float gB = bodyGain.current, gN = neckGain.current, w = mix.current;
        for (int ch = 0; ch < used; ++ch)
        {
            float* b = body[ch];
            float* k = neck[ch];
            float* o = upOut[ch];
            if (dryIdle)
            {
                for (int i = 0; i < N; ++i)
                {
                    // The scaled bands are written back because the analyzer feed below reads them
                    // from these buffers.
                    const float B = b[i] * gB, Nk = k[i] * gN;
                    b[i] = B;
                    k[i] = Nk;
                    o[i] = B + Nk;
                }
            }
            else
            {
                const float* dB = dryB[ch];
                const float* dN = dryN[ch];
                for (int i = 0; i < N; ++i)
                {
                    const float B = b[i] * gB, Nk = k[i] * gN;
                    b[i] = B;
                    k[i] = Nk;
                    // Band gains reach the wet part alone. With w = 0.25, a wet sum of 0.4 and a
                    // dry sum of 0.8 give 0.7.
                    o[i] = w * (B + Nk) + (1.0f - w) * (dB[i] + dN[i]);
                }
            }
        }
    }
    else
    {
        for (int i = 0; i < N; ++i)
        {
            const float gB = bodyGain.next();
            const float gN = neckGain.next();
            const float w = mix.next();
            for (int ch = 0; ch < used; ++ch)
            {
                const float B = body[ch][i] * gB;
                const float Nk = neck[ch][i] * gN;
                body[ch][i] = B;
                neck[ch][i] = Nk;
                const float wet = B + Nk;
                // While dryIdle is set the dry buffers were not filled for this piece, so they
                // must not be read.
                upOut[ch][i] = dryIdle ? wet : w * wet + (1.0f - w) * (dryB[ch][i] + dryN[ch][i]);
            }
        }
    }
    // Every other chain-rate sample of both bands, after their gains, channels averaged.
    const float ringScale = used == 2 ? 0.5f : 1.0f;
    // ringPhase carries over between pieces. N is twice n, so n values per ring are pushed and the
    // analyzer is fed at the host rate.
    for (int i = 0; i < N; ++i)
    {
        if (ringPhase == 1)
        {
            float sB = 0.0f, sN = 0.0f;
            for (int ch = 0; ch < used; ++ch)
            {
                sB += body[ch][i];
                sN += neck[ch][i];
            }
            bodyRing.push (sB * ringScale);
            neckRing.push (sN * ringScale);
        }
        ringPhase ^= 1;
    }
    bodyGainRamp = bodyGain;
    neckGainRamp = neckGain;
    mixRamp = mix;

    // 13. Back to the host rate.
    chainOversampler->processSamplesDown (hostBlock);

    // 14. The power path: the clean input, late by exactly the reported latency.
    if (reportedLatency > 0)
    {
        // The line runs even at full power, so a switch to bypass finds the delayed input ready.
        const int size = reportedLatency + 1;
        for (int ch = 0; ch < used; ++ch)
            delayThroughRing (inputCopy[ch], n, bypassDelay[ch].data(), size, reportedLatency, bypassDelayPos);
        bypassDelayPos = (bypassDelayPos + n) % size;
    }

    // 15. Master and the power crossfade.
    auto power = powerRamp, master = masterRamp;
    if (! power.isMoving() && ! master.isMoving())
    {
        const float p = power.current, g = master.current;
        for (int ch = 0; ch < used; ++ch)
        {
            float* x = io[ch];
            const float* clean = inputCopy[ch];
            for (int i = 0; i < n; ++i)
                x[i] = p * (g * x[i]) + (1.0f - p) * clean[i];
        }
    }
    else
    for (int i = 0; i < n; ++i)
    {
        // Master scales the processed signal but not the bypassed one. With p = 0.5, g = 0.5, a
        // processed 0.8 and an input of 0.2, the output is 0.3.
        const float p = power.next();
        const float g = master.next();
        for (int ch = 0; ch < used; ++ch)
            io[ch][i] = p * (g * io[ch][i]) + (1.0f - p) * inputCopy[ch][i];
    }
    powerRamp = power;
    masterRamp = master;
}

// Called once after the last piece, so the output figures include master and the power crossfade,
// while the input figures were gathered after the trim.
void OrvelAudioProcessor::publishMeters (const juce::AudioBuffer<float>& buffer, int used) noexcept
{
    const int n = buffer.getNumSamples();
    double outSum[2] {};
    float outPeak[2] {};
    for (int ch = 0; ch < used; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            outSum[ch] += (double) x[i] * x[i];
            outPeak[ch] = std::max (outPeak[ch], std::abs (x[i]));
        }
    }

    // In mono the right meter repeats the left channel.
    const int right = used > 1 ? 1 : 0;
    auto publish = [n, right] (norvask::StereoLevel& level, const double* sums, const float* peaks)
    {
        // n cannot be 0 here, because render returns early on an empty block.
        level.rmsL.exchange ((float) std::sqrt (sums[0] / n));
        level.rmsR.exchange ((float) std::sqrt (sums[right] / n));
        norvask::StereoLevel::raisePeak (level.peakL, peaks[0]);
        norvask::StereoLevel::raisePeak (level.peakR, peaks[right]);
    };
    publish (inputLevel, inputSum, inputPeak);
    publish (outputLevel, outSum, outPeak);

    // The lowest value of the block, sampled after each piece; it stays at 0 when no piece went
    // below that.
    squeezeGrDb.exchange (squeezeMinDb);
    crushGrDb.exchange (crushMinDb);
}
