#pragma once

namespace orvel
{
// 24 dB/oct high-pass at the host rate, kept at least an octave below the crossover.
// The cutoff glides in the log domain (50 ms) and every on/off change fades over 20 ms.
class LowCut
{
public:
    LowCut() noexcept;

    // Host rate and channel count (1 or 2). Clears the filter state; on/off, blend and
    // cutoff are kept, and the reset that follows sets them from the parameters.
    void prepare (double hostRate, int channels) noexcept;

    // Control tick: raw "lowCut" Hz and the smoothed crossover Hz. Switching starts a fade;
    // a new cutoff starts a glide. When the rule says off the last target is kept.
    void applyRule (float lowCutHz, float crossoverHz) noexcept;

    // Clears the state and jumps straight to what the rule says (raw values): on means
    // fully filtered at the cutoff, off means fully dry. No fade, no glide.
    void reset (float lowCutHz, float crossoverHz) noexcept;

    // In place on at most the prepared channel count.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // The rule on its own: the cutoff in Hz, or 0 when the low cut is off.
    static float cutoffFor (float lowCutHz, float crossoverHz, double hostRate) noexcept;

    bool isEnabled() const noexcept { return enabled; }
    double getBlend() const noexcept { return blend; }
    double getCutoffHz() const noexcept;
    double getTargetHz() const noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    bool enabled = false;
    double blend = 0.0;
    double blendStep = 0.0;
    double logCoeff = 0.0;
    double logCutoff = 0.0;
    double logTarget = 0.0;
    double lastLog = -1.0;

    struct SectionCoeffs { double c1 = 0.0, c2 = 0.0, c3 = 0.0; };
    struct SectionState { double ic1eq = 0.0, ic2eq = 0.0; };
    SectionCoeffs coeffs[2];
    SectionState state[2][2]; // [channel][section]

private:
    void clearState() noexcept;
    void computeCoefficients() noexcept;
};
} // namespace orvel
