/*
 * Makes float test tones and reduces sample buffers to single figures in linear units, which toDb
 * turns into decibels. Sums are kept in double so that long buffers add little rounding error.
 */
#pragma once
// Small measuring helpers shared by the DSP tests.
#include <cmath>
#include <vector>

namespace orvel::test
{
constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine (double freq, double rate, int n, double amp = 1.0, double phase = 0.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amp * std::sin (2.0 * kPi * freq * i / rate + phase));
    return v;
}

inline double rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return n > 0 ? std::sqrt (s / n) : 0.0;
}

// from skips a settling stretch at the start and must not exceed the size.
inline double rms (const std::vector<float>& v, int from = 0)
{
    return rms (v.data() + from, (int) v.size() - from);
}

inline double peak (const std::vector<float>& v, int from = 0)
{
    double p = 0.0;
    for (size_t i = (size_t) from; i < v.size(); ++i)
        p = std::max (p, (double) std::abs (v[i]));
    return p;
}

// The floor keeps silence finite: a gain of 0 reads as -600 dB.
inline double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-30)); }

// Amplitude of one frequency component, by correlation over a whole number of cycles if possible.
inline double toneAmplitude (const float* x, int n, double freq, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 2.0 * kPi * freq * i / rate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    // Combining both parts makes the phase irrelevant. A tone of amplitude 0.5 over 1000 samples
    // correlates to 250, and 2 / n scales that back to 0.5.
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

inline bool allFinite (const std::vector<float>& v)
{
    for (float f : v)
        if (! std::isfinite (f))
            return false;
    return true;
}
} // namespace orvel::test
