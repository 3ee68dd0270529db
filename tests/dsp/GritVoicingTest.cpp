// GRIT's voicing, measured against what each stage should do on its own: TAPE's tone low-pass
// and its pair of 4 kHz shelves, TUBE's envelope bias (its even harmonics) and its DC blocker.
#include "DspTestUtil.h"
#include "Saturator.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
using namespace orvel::test;
constexpr double kRate = 16 * 48000.0; // GRIT runs at sixteen times the host rate
constexpr int kTape = 0, kTube = 1;

std::vector<float> through (int mode, float drive, std::vector<float> x)
{
    orvel::Saturator sat;
    sat.prepare (kRate);
    sat.setMode (mode);
    sat.reset();
    sat.setEnabled (1.0f, true);
    sat.setDrive (drive, true);
    for (size_t pos = 0; pos < x.size(); pos += 512)
    {
        float* ch[1] = { x.data() + pos };
        sat.process (ch, 1, (int) std::min<size_t> (512, x.size() - pos));
    }
    return x;
}

// Amplitude of harmonic k of a tone at f through GRIT, over the last `cycles` whole cycles once
// `seconds` have passed. The test frequencies divide the GRIT rate, so the cycles are exact.
double harmonicOut (int mode, float drive, double f, double amp, double seconds, int cycles, int k = 1)
{
    const int period = (int) std::lround (kRate / f), n = (int) (seconds * kRate);
    const auto y = through (mode, drive, sine (f, kRate, n, amp));
    const int len = cycles * period;
    return toneAmplitude (y.data() + n - len, len, k * f, kRate);
}

double preGain (float drive) { return std::pow (10.0, 1.8 * drive / 20.0); }
double postGain (float drive) { return std::pow (10.0, -1.26 * drive / 20.0); }

// The antiderivative tanh averages each pair of samples: on a smooth signal it acts as (1 + z^-1) / 2.
double adaaGain (double f) { return std::cos (kPi * f / kRate); }

// TAPE's tone low-pass, a one-pole at fc, at frequency f.
double tonePoleGain (double fc, double f)
{
    const double c = 1.0 - std::exp (-2.0 * kPi * fc / kRate);
    return c / std::abs (1.0 - (1.0 - c) * std::polar (1.0, -2.0 * kPi * f / kRate));
}

// A 4 kHz high shelf with slope 1 and the given gain; at these frequencies, far below the GRIT
// rate, the digital shelf follows its analogue prototype.
double shelfGain (double gainDb, double f)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const std::complex<double> s (0.0, f / 4000.0);
    const double q = std::sqrt (2.0); // 1/Q at slope 1
    return std::abs (A * (A * s * s + std::sqrt (A) * q * s + 1.0) / (s * s + std::sqrt (A) * q * s + A));
}

// Harmonic k of tanh (v sin t + b) - tanh (b), by summing one period finely.
double tanhHarmonic (double v, double b, int k)
{
    const int n = 8192;
    std::complex<double> c;
    for (int i = 0; i < n; ++i)
    {
        const double t = 2.0 * kPi * i / n;
        c += (std::tanh (v * std::sin (t) + b) - std::tanh (b)) * std::polar (1.0, -k * t);
    }
    return 2.0 * std::abs (c) / n;
}
} // namespace

// Small signals: the two shelves cancel, and what is left above the band is the tone low-pass,
// from 45 kHz at drive 0 down to 12 kHz at drive 10.
TEST (GritVoicing, TapeToneLowPassFollowsTheDrive)
{
    const std::pair<float, double> cutoffs[] = { { 1.0f, 39428.0 }, { 5.0f, 23238.0 }, { 10.0f, 12000.0 } };
    for (const auto& [drive, fc] : cutoffs)
    {
        const double ref = harmonicOut (kTape, drive, 2000.0, 0.0005, 0.02, 20);
        for (double f : { 8000.0, 16000.0, 32000.0 })
        {
            const double measured = toDb (harmonicOut (kTape, drive, f, 0.0005, 0.02, 40) / ref);
            const double expected = toDb (tonePoleGain (fc, f) * adaaGain (f) / (tonePoleGain (fc, 2000.0) * adaaGain (2000.0)));
            EXPECT_NEAR (measured, expected, 0.02) << "drive " << drive << " at " << f << " Hz";
        }
    }
}

// Driven hard, the shelves no longer cancel: the tone into the shaper is raised by the first
// shelf, flattened by the tanh, and the second shelf takes its own cut from what comes out.
TEST (GritVoicing, TapeShelvesFrameTheShaper)
{
    const float drive = 10.0f;
    const double amp = 0.2;
    for (double f : { 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 })
    {
        const double v = amp * preGain (drive) * shelfGain (6.0, f);
        const double expected = tanhHarmonic (v, 0.0, 1) * shelfGain (-6.0, f) * postGain (drive)
                                * tonePoleGain (12000.0, f) * adaaGain (f);
        const double measured = harmonicOut (kTape, drive, f, amp, 0.02, 10);
        EXPECT_NEAR (toDb (measured / expected), 0.0, 0.05) << f << " Hz";
    }
}

// TUBE biases the shaper by 0.22 times the mean of |x| (the input after the drive gain), which
// makes the curve lopsided: the second harmonic follows from that bias.
TEST (GritVoicing, TubeBiasSetsTheEvenHarmonics)
{
    for (const auto& [drive, amp] : { std::pair { 10.0f, 0.1 }, { 6.0f, 0.3 }, { 3.0f, 0.5 } })
    {
        const double v = amp * preGain (drive), bias = 0.22 * 2.0 / kPi * v;
        const double expected = toDb (tanhHarmonic (v, bias, 2) / tanhHarmonic (v, bias, 1));
        const double h1 = harmonicOut (kTube, drive, 1000.0, amp, 0.3, 100, 1);
        const double h2 = harmonicOut (kTube, drive, 1000.0, amp, 0.3, 100, 2);
        EXPECT_NEAR (toDb (h2 / h1), expected, 0.25) << "drive " << drive << " amplitude " << amp;
    }
}

// TUBE ends in a second-order Butterworth high-pass at 10 Hz that takes the bias's DC away.
TEST (GritVoicing, TubeDcBlockerIsA10HzButterworthHighPass)
{
    const double ref = harmonicOut (kTube, 1.0f, 1000.0, 0.001, 0.02, 10);
    for (double f : { 5.0, 10.0, 20.0 })
    {
        const double measured = toDb (harmonicOut (kTube, 1.0f, f, 0.001, 1.0, (int) (f * 0.4)) / ref);
        const double expected = -10.0 * std::log10 (1.0 + std::pow (10.0 / f, 4.0));
        EXPECT_NEAR (measured, expected, 0.05) << f << " Hz";
    }
}
