#pragma once
// Spectrum and physics references for the harmonic, ducking and saturation tests.
#include "DspTestUtil.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace orvel::test2
{
using orvel::test::kPi;

// Magnitude spectrum (amplitude per bin, normalised to a sine's peak); n a power of two.
// Blackman-Harris windowed, or rectangular for signals periodic in the frame.
inline std::vector<double> spectrum (const float* x, int n, bool windowed = true)
{
    std::vector<std::complex<double>> a ((size_t) n);
    double wsum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * kPi * i / n;
        const double w = windowed ? 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t) : 1.0;
        wsum += w;
        a[(size_t) i] = x[i] * w;
    }
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[(size_t) i], a[(size_t) j]);
    }
    for (int len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> wl = std::polar (1.0, -2.0 * kPi / len);
        for (int i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (int k = 0; k < len / 2; ++k, w *= wl)
            {
                const auto u = a[(size_t) (i + k)], v = a[(size_t) (i + k + len / 2)] * w;
                a[(size_t) (i + k)] = u + v;
                a[(size_t) (i + k + len / 2)] = u - v;
            }
        }
    }
    std::vector<double> mag ((size_t) n / 2);
    for (int k = 0; k < n / 2; ++k)
        mag[(size_t) k] = 2.0 * std::abs (a[(size_t) k]) / wsum;
    return mag;
}

// Total harmonic distortion (harmonics 2..maxHarmonic against the fundamental), by correlation.
inline double thd (const float* x, int n, double f0, double rate, int maxHarmonic = 9)
{
    const double fund = orvel::test::toneAmplitude (x, n, f0, rate);
    double sum = 0.0;
    for (int h = 2; h <= maxHarmonic && h * f0 < 0.5 * rate; ++h)
    {
        const double a = orvel::test::toneAmplitude (x, n, h * f0, rate);
        sum += a * a;
    }
    return std::sqrt (sum) / std::max (fund, 1e-30);
}

// Largest sample-to-sample change: a click shows as a step far above a smooth signal's.
inline double maxStep (const float* x, int from, int to)
{
    double m = 0.0;
    for (int i = std::max (from, 1); i < to; ++i)
        m = std::max (m, std::abs ((double) x[i] - x[i - 1]));
    return m;
}

// Static voltage of the series-resistor / antiparallel-diode clipper: (x - v) / R = 2 Is sinh(v / Vt).
inline double diodeClipperDc (double x, double R = 4700.0, double Is = 2.52e-9, double Vt = 0.02585)
{
    double lo = std::min (0.0, x), hi = std::max (0.0, x);
    for (int it = 0; it < 200; ++it)
    {
        const double v = 0.5 * (lo + hi);
        const double f = (x - v) / R - 2.0 * Is * std::sinh (v / Vt);
        (f > 0.0 ? lo : hi) = v;
    }
    return 0.5 * (lo + hi);
}
} // namespace orvel::test2
