// SQUEEZE's detector and attack, told apart. Above the knee the reduction in dB is a straight
// line of the level in dB, so a level step reaches the reduction through two stages in a row:
// the 15 ms mean-square detector, read in dB, and then the dB-domain ballistics (12 ms attack
// for a rise, 160 ms release for a fall). The lag of a step response (the area between it,
// normalised, and 1) is the sum of the stages' lags, and a one-pole's lag is its time constant.
#include <gtest/gtest.h>

#include "MeasureUtil1.h"
#include "VcaComp.h"

namespace
{
using namespace orvel::test;

// Gain in dB, sample by sample, of a DC level held for `seconds`.
std::vector<double> gainTrace (orvel::VcaComp& v, double levelDb, double seconds)
{
    const float x = (float) std::pow (10.0, levelDb / 20.0); // DC: its RMS is the level
    std::vector<float> y ((size_t) (seconds * v.sampleRate), x);
    runBlocks (processFnOf (v), y);
    std::vector<double> g (y.size());
    for (size_t i = 0; i < y.size(); ++i)
        g[i] = toDb (y[i] / x);
    return g;
}

// Area in ms between the response, normalised from `before` to its final value, and 1.
double lagMs (const std::vector<double>& g, double before, double rate)
{
    const double after = g.back();
    double area = 0.0;
    for (double v : g)
        area += 1.0 - (v - before) / (after - before);
    return area * 1000.0 / rate;
}

// Lag in ms of a mean-square one-pole of tauMs, read in dB, for a step of stepDb in level.
double detectorLagMs (double tauMs, double stepDb)
{
    const double r = std::pow (10.0, stepDb / 10.0), dt = tauMs / 4000.0;
    double area = 0.0;
    for (double t = 0.5 * dt; t < 60.0 * tauMs; t += dt)
        area += (1.0 - std::log (1.0 + (r - 1.0) * (1.0 - std::exp (-t / tauMs))) / std::log (r)) * dt;
    return area;
}
} // namespace

TEST (VcaCompTiming, DetectorAndBallisticsLagAddUp)
{
    for (double rate : kChainRates)
    {
        SCOPED_TRACE (rate);
        orvel::VcaComp v;
        v.setAmount (10.0f, true);
        v.prepare (rate);

        // -28 and -16 dBFS, both above the knee (-30 dBFS): 12 dB more in is 10.5 dB more reduction.
        // Steps this large keep the float ballistics far from their rounding floor.
        const auto settled = gainTrace (v, -28.0, 1.0);
        const auto rise = gainTrace (v, -16.0, 0.6);
        const auto fall = gainTrace (v, -28.0, 2.5);
        ASSERT_NEAR (rise.back() - settled.back(), -12.0 * 0.875, 1e-2);

        EXPECT_NEAR (lagMs (rise, settled.back(), rate), detectorLagMs (15.0, 12.0) + 12.0, 0.5);
        EXPECT_NEAR (lagMs (fall, rise.back(), rate), detectorLagMs (15.0, -12.0) + 160.0, 2.0);
    }
}
