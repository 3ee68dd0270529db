#include "TiltEq.h"
#include "TiltSteady.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace orvel
{
const double TiltEq::kBodyCenters[kBodySections] = {
    2.5, 3.53553391, 5.0, 7.07106781, 10.0, 14.1421356, 20.0, 28.2842712, 40.0, 56.5685425,
    80.0, 113.137085, 160.0, 226.27417, 320.0, 452.54834, 640.0, 905.09668, 1280.0
};
const double TiltEq::kBodyGains[kBodySections] = {
    0.093375129, 0.143247775, -0.0186335545, -0.326814862, -0.306627384, 0.308724978,
    0.81446284, 0.503769166, 0.129918708, 0.244805622, 0.180466707, 0.199800029,
    0.70094006, 0.713584997, 0.0190682049, -0.395367271, -0.182599041, 0.122658546,
    0.0878658315
};
const double TiltEq::kNeckCenters[kNeckSections] = {
    25, 50, 100, 200, 400, 800, 1600, 3200, 6400, 12800
};
const double TiltEq::kNeckGains[kNeckSections] = {
    0.118680761, -0.435247522, 0.902297508, 0.0178583661, 0.460348776, 0.176150038,
    0.429735859, 0.145178994, 0.47377448, 0.306666856
};

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kRampLength = 64;

struct Tables
{
    const double* centers;
    const double* gains;
    int count;
    double trim;
};

Tables tablesFor (TiltEq::Band b) noexcept
{
    if (b == TiltEq::Band::neck)
        return { TiltEq::kNeckCenters, TiltEq::kNeckGains, TiltEq::kNeckSections, TiltEq::kNeckTrim };
    return { TiltEq::kBodyCenters, TiltEq::kBodyGains, TiltEq::kBodySections, TiltEq::kBodyTrim };
}

// A shelf is kept only well below Nyquist, so its corner (up to 1.5 x centre) stays defined.
bool sectionFits (double fc, double rate) noexcept
{
    return 1.5 * fc < 0.45 * rate;
}

struct SectionSetting
{
    double coeff, gain;
};

// One shelf's smoothing coefficient and gain for its share of the tilt, in dB.
SectionSetting sectionFor (double fc, double gainDb, double rate) noexcept
{
    const double tn = std::tan (std::pow (10.0, gainDb / 40.0) * fc * kPi / rate);
    return { tn / (1.0 + tn), std::pow (10.0, gainDb / 20.0) };
}

// Calls fn (slot, table index) for each shelf the rate can hold; returns how many there are.
template <typename Fn>
int forEachFittingSection (const Tables& t, double rate, Fn&& fn) noexcept
{
    int used = 0;
    for (int k = 0; k < t.count; ++k)
        if (sectionFits (t.centers[k], rate))
            fn (used++, k);
    return used;
}

float clampTilt (float t) noexcept
{
    if (std::isnan (t))
        return 0.0f;
    return std::clamp (t, -6.0f, 6.0f);
}
} // namespace

TiltEq::TiltEq (Band whichBand) noexcept : band (whichBand) {}

void TiltEq::computeTargets() noexcept
{
    const Tables t = tablesFor (band);
    numSections = forEachFittingSection (t, sampleRate, [&] (int slot, int k)
    {
        const auto setting = sectionFor (t.centers[k], t.gains[k] * (double) tilt, sampleRate);
        coeffTarget[slot] = setting.coeff;
        gainTarget[slot] = setting.gain;
    });
    outGainTarget = std::pow (10.0, (double) tilt * t.trim / 20.0);
}

void TiltEq::startRamp() noexcept
{
    rampRemaining = kRampLength;
    for (int j = 0; j < numSections; ++j)
    {
        coeffStep[j] = (coeffTarget[j] - coeff[j]) / kRampLength;
        gainStep[j] = (gainTarget[j] - gain[j]) / kRampLength;
    }
    outGainStep = (outGainTarget - outGain) / kRampLength;
}

void TiltEq::deriveMix() noexcept
{
    // lp = s + c (v - s) and v' = lp + g (v - lp) folded into one mix, so each section adds
    // only a multiply and an add to the sample's path through the cascade. Past the last
    // section the lanes stay inert zeros.
    static_assert (2 * kMaxSections <= TiltLanes::kWidth);
    std::fill (std::begin (lanes.in), std::end (lanes.in), 0.0);
    std::fill (std::begin (lanes.mixState), std::end (lanes.mixState), 0.0);
    std::fill (std::begin (lanes.twoCoeff), std::end (lanes.twoCoeff), 0.0);
    for (int j = 0; j < numSections; ++j)
    {
        const double c = coeff[j], g = gain[j];
        const double in = g + (1.0 - g) * c, st = (1.0 - g) * (1.0 - c);
        for (int l = 2 * j; l < 2 * j + 2; ++l)
        {
            lanes.in[l] = in;
            lanes.mixState[l] = st;
            lanes.twoCoeff[l] = 2.0 * c;
        }
    }
    mixCurrent = true;
}

void TiltEq::prepare (double rate, int channels) noexcept
{
    sampleRate = rate > 0.0 ? rate : 96000.0;
    numChannels = std::clamp (channels, 1, 2);

    const Tables t = tablesFor (band);
    forEachFittingSection (t, sampleRate, [&] (int slot, int k)
    {
        const auto setting = sectionFor (t.centers[k], 0.0, sampleRate);
        flatCoeff[slot] = setting.coeff;
        flatGain[slot] = setting.gain;
    });
    flatOutGain = 1.0;

    computeTargets();
    for (int j = 0; j < numSections; ++j)
    {
        coeff[j] = coeffTarget[j];
        gain[j] = gainTarget[j];
    }
    outGain = outGainTarget;
    mixCurrent = false;
    rampRemaining = 0;
    reset();
}

void TiltEq::setTilt (float tiltDb) noexcept
{
    const float t = clampTilt (tiltDb);
    if (t == tilt)
        return;
    tilt = t;
    computeTargets();
    startRamp();
}

void TiltEq::reset() noexcept
{
    std::fill (std::begin (lanes.state), std::end (lanes.state), 0.0);
    primed = false;
}

void TiltEq::process (float* const* channels, int numChannelsIn, int numSamples) noexcept
{
    if (tilt == 0.0f && rampRemaining == 0)
    {
        primed = false;
        return;
    }
    if (numSamples <= 0)
        return;

    const int n = std::min (numChannelsIn, numChannels);
    if (n <= 0)
        return;
    const bool stereo = n >= 2;

    if (! primed)
    {
        // Start settled on the signal and fade in from flat.
        const double first0 = channels[0][0];
        const double first1 = stereo ? (double) channels[1][0] : first0;
        for (int j = 0; j < numSections; ++j)
        {
            lanes.state[2 * j] = first0;
            lanes.state[2 * j + 1] = first1;
            coeff[j] = flatCoeff[j];
            gain[j] = flatGain[j];
        }
        outGain = flatOutGain;
        primed = true;
        startRamp();
    }

    float* ch0 = channels[0];
    float* ch1 = stereo ? channels[1] : nullptr;

    // Ramping samples first, then the rest with fixed coefficients and no per-sample branches.
    int i = 0;
    while (i < numSamples && rampRemaining > 0)
    {
        const int end = std::min (numSamples, i + rampRemaining);
        if (stereo)
            runRamp<true> (ch0, ch1, i, end);
        else
            runRamp<false> (ch0, ch1, i, end);
        rampRemaining -= end - i;
        i = end;
        if (rampRemaining == 0)
        {
            for (int j = 0; j < numSections; ++j)
            {
                coeff[j] = coeffTarget[j];
                gain[j] = gainTarget[j];
            }
            outGain = outGainTarget;
        }
    }
    if (i < numSamples)
        runFixed (ch0, ch1, i, numSamples);
}

void TiltEq::runFixed (float* ch0, float* ch1, int from, int to) noexcept
{
    if (! mixCurrent)
        deriveMix();

    // A mono block runs channel 0 in lane 0 and leaves lane 1's states as they were.
    double lane1[kMaxSections];
    if (ch1 == nullptr)
        for (int j = 0; j < numSections; ++j)
            lane1[j] = lanes.state[2 * j + 1];

    constexpr int chunk = 64;
    alignas (64) double io[2 * chunk];
    for (int i = from; i < to; i += chunk)
    {
        const int n = std::min (chunk, to - i);
        for (int k = 0; k < n; ++k)
        {
            io[2 * k] = (double) ch0[i + k];
            io[2 * k + 1] = ch1 != nullptr ? (double) ch1[i + k] : 0.0;
        }
        TiltCascade (lanes, io, n, numSections);
        for (int k = 0; k < n; ++k)
            ch0[i + k] = (float) (io[2 * k] * outGain);
        if (ch1 != nullptr)
            for (int k = 0; k < n; ++k)
                ch1[i + k] = (float) (io[2 * k + 1] * outGain);
    }

    if (ch1 == nullptr)
        for (int j = 0; j < numSections; ++j)
            lanes.state[2 * j + 1] = lane1[j];
}

template <bool Stereo>
void TiltEq::runRamp (float* ch0, float* ch1, int from, int to) noexcept
{
    // Each section steps its coefficients once per sample it processes. The cascade is skewed:
    // at step t section j works on sample t - j, so the sections of one step are independent
    // and overlap instead of waiting on each other.
    mixCurrent = false;
    const int sections = numSections;
    const int count = to - from;
    if (count <= 0)
        return;
    if (sections == 0)
    {
        for (int i = from; i < to; ++i)
        {
            outGain += outGainStep;
            ch0[i] = (float) ((double) ch0[i] * outGain);
            if constexpr (Stereo)
                ch1[i] = (float) ((double) ch1[i] * outGain);
        }
        return;
    }

    // pending[j][lane]: the input waiting for section j; the last slot is the output.
    constexpr int used = Stereo ? 2 : 1;
    double pending[kMaxSections + 1][2];
    const int steps = count + sections - 1;
    for (int t = 0; t < steps; ++t)
    {
        const int first = std::max (0, t - count + 1);
        const int last = std::min (sections - 1, t);
        if (t < count)
        {
            pending[0][0] = (double) ch0[from + t];
            if constexpr (Stereo)
                pending[0][1] = (double) ch1[from + t];
        }

        // Last to first, so each section hands on its output after the next one has read.
        for (int j = last; j >= first; --j)
        {
            const double c = coeff[j] + coeffStep[j], g = gain[j] + gainStep[j];
            coeff[j] = c;
            gain[j] = g;
            const double in = g + (1.0 - g) * c, st = (1.0 - g) * (1.0 - c), twoC = 2.0 * c;
            for (int l = 0; l < used; ++l)
            {
                const double v = pending[j][l], s = lanes.state[2 * j + l];
                pending[j + 1][l] = in * v + st * s;
                lanes.state[2 * j + l] = s + twoC * (v - s);
            }
        }

        if (last == sections - 1)
        {
            const int i = from + t - (sections - 1);
            outGain += outGainStep;
            ch0[i] = (float) (pending[sections][0] * outGain);
            if constexpr (Stereo)
                ch1[i] = (float) (pending[sections][1] * outGain);
        }
    }
}

double TiltEq::response (Band b, double f, float tiltDb) noexcept
{
    const Tables t = tablesFor (b);
    const double tilt = clampTilt (tiltDb);
    double db = t.trim * tilt;
    for (int k = 0; k < t.count; ++k)
    {
        const double fc = t.centers[k];
        const double a = std::pow (10.0, t.gains[k] * tilt / 40.0);
        db += 20.0 * std::log10 (a * a * std::sqrt (f * f + fc * fc / (a * a))
                                 / std::sqrt (f * f + a * a * fc * fc));
    }
    return db;
}

double TiltEq::response (Band b, double f, float tiltDb, double rate) noexcept
{
    const Tables t = tablesFor (b);
    const double tilt = clampTilt (tiltDb);
    const std::complex<double> zInv = std::polar (1.0, -2.0 * kPi * f / rate);
    std::complex<double> h = std::pow (10.0, tilt * t.trim / 20.0);
    for (int k = 0; k < t.count; ++k)
    {
        const double fc = t.centers[k];
        if (! sectionFits (fc, rate))
            continue;
        const double g = t.gains[k] * tilt;
        const double tn = std::tan (std::pow (10.0, g / 40.0) * fc * kPi / rate);
        const double G = std::pow (10.0, g / 20.0);
        // Trapezoidal one-pole low-pass, then the shelf mixes in G times the remainder.
        const auto lp = tn * (1.0 + zInv) / ((1.0 + tn) - (1.0 - tn) * zInv);
        h *= G + (1.0 - G) * lp;
    }
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace orvel
