#pragma once

#include "TiltSteady.h"

namespace orvel
{
// Tone tilt about a pivot: a cascade of fixed first-order high shelves whose gains are
// fixed multiples of the tilt, plus an output trim, so the response is close to a
// straight line over log frequency. Tilt 0 costs nothing and leaves the audio untouched.
class TiltEq
{
public:
    enum class Band : int { body = 0, neck = 1 };

    static constexpr int kBodySections = 19;
    static constexpr int kNeckSections = 10;
    static constexpr int kMaxSections = 19;

    static const double kBodyCenters[kBodySections];
    static const double kBodyGains[kBodySections];
    static const double kNeckCenters[kNeckSections];
    static const double kNeckGains[kNeckSections];
    static constexpr double kBodyTrim = -1.53425796; // output dB per dB of tilt
    static constexpr double kNeckTrim = -1.2464739;

    explicit TiltEq (Band whichBand = Band::body) noexcept;

    // Chain rate and channel count (1 or 2). Applies the stored tilt without a ramp,
    // clears the state; the next processed block primes the cascade.
    void prepare (double sampleRate, int numChannels) noexcept;

    // Tilt in dB, clamped to -6..6; an unchanged value does nothing, a new one ramps the
    // cascade to it over 64 samples.
    void setTilt (float tiltDb) noexcept;

    // Clears the state and unprimes the cascade. Follow with setTilt (raw value).
    void reset() noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // Magnitude in dB of the analog prototype over all of the band's sections: the curve
    // the editor draws.
    static double response (Band band, double frequencyHz, float tiltDb) noexcept;

    // Magnitude in dB of the digital cascade at a sample rate, with the sections that
    // rate drops left out, once any ramp has settled.
    static double response (Band band, double frequencyHz, float tiltDb, double sampleRate) noexcept;

    Band band = Band::body;
    double sampleRate = 96000.0;
    int numChannels = 2;
    int numSections = 0;
    float tilt = 0.0f;
    bool primed = false;
    int rampRemaining = 0;
    double coeffStep[kMaxSections] {};
    double gainStep[kMaxSections] {};
    double outGainStep = 0.0;
    double coeff[kMaxSections] {};
    double gain[kMaxSections] {};
    double outGain = 1.0;
    double coeffTarget[kMaxSections] {};
    double gainTarget[kMaxSections] {};
    double outGainTarget = 1.0;
    double flatCoeff[kMaxSections] {};
    double flatGain[kMaxSections] {};
    double flatOutGain = 1.0;
    // States and the fixed-coefficient mix per section and lane: v' = in v + mixState s, and
    // twice the coefficient for the state update. The mix is derived from coeff and gain.
    TiltLanes lanes;
    bool mixCurrent = false;

private:
    void computeTargets() noexcept;
    void startRamp() noexcept;
    void deriveMix() noexcept;
    // Samples from..to at fixed coefficients; ch1 is null for mono.
    void runFixed (float* ch0, float* ch1, int from, int to) noexcept;
    template <bool Stereo>
    void runRamp (float* ch0, float* ch1, int from, int to) noexcept;
};
} // namespace orvel
