#include <gtest/gtest.h>

#include "MeasureUtil1.h"
#include "VcaComp.h"

using namespace orvel;
using namespace orvel::test;

namespace
{
// Sine amplitude whose RMS is `db` dBFS (the detector reads RMS).
double ampForRmsDb (double db) { return std::pow (10.0, db / 20.0) * std::sqrt (2.0); }

struct CurveRow
{
    float amount;
    double ratio, thresholdDb, grAt18, makeupDb;
};

// SQUEEZE settings with their ratio, threshold, reduction at -18 dBFS and makeup (knee 8 dB).
constexpr CurveRow kCurve[] = {
    { 0.0f, 1.0, -8.0, 0.0, 0.0 },
    { 2.0f, 2.4, -16.43, 0.215, 0.15 },
    { 5.0f, 4.5, -24.0, 4.67, 3.27 },
    { 7.5f, 6.25, -29.26, 9.46, 6.62 },
    { 10.0f, 8.0, -34.0, 14.0, 9.8 },
};

class VcaCompAtRate : public ::testing::TestWithParam<double>
{
protected:
    double fs() const { return GetParam(); }

    VcaComp make (float amount)
    {
        VcaComp v;
        v.setAmount (amount, true);
        v.prepare (fs());
        return v;
    }

    // Settled gain in dB of a 1 kHz sine at an RMS level; also leaves the last block's reading.
    double gainAt (float amount, double rmsDb, float* reading = nullptr)
    {
        VcaComp v = make (amount);
        const double g = toneGainDb (processFnOf (v), 1000.0, fs(), ampForRmsDb (rmsDb), 1.0, 0.05);
        if (reading != nullptr)
            *reading = v.lastGrDb;
        return g;
    }
};

TEST_P (VcaCompAtRate, StaticCurveMatchesTheAmountTable)
{
    for (const auto& row : kCurve)
    {
        SCOPED_TRACE (::testing::Message() << "squeeze " << row.amount);
        float reading = 0.0f;
        // -18 dBFS: the table's reduction and makeup, and the meter shows the reduction.
        EXPECT_NEAR (gainAt (row.amount, -18.0, &reading), row.makeupDb - row.grAt18, 0.1);
        EXPECT_NEAR (reading, -row.grAt18, 0.1);

        // Below the knee only the makeup applies.
        EXPECT_NEAR (gainAt (row.amount, row.thresholdDb - 6.0), row.makeupDb, 0.05);

        // At the threshold the soft knee gives slope * W / 8 = slope dB of reduction.
        const double slope = 1.0 - 1.0 / row.ratio;
        EXPECT_NEAR (gainAt (row.amount, row.thresholdDb), row.makeupDb - slope, 0.08);

        // Above the knee 10 dB more in gives 10 / ratio dB more out.
        const double lo = gainAt (row.amount, row.thresholdDb + 6.0);
        const double hi = gainAt (row.amount, row.thresholdDb + 16.0);
        EXPECT_NEAR ((hi + 10.0) - lo, 10.0 / row.ratio, 0.1);
    }
}

TEST_P (VcaCompAtRate, StereoLinkedDetectorReducesBothChannelsEqually)
{
    VcaComp v = make (10.0f);
    const int n = (int) fs();
    auto l = sine (1000.0, fs(), n, ampForRmsDb (-10.0));
    auto r = sine (700.0, fs(), n, ampForRmsDb (-50.0));
    const auto lIn = l, rIn = r;
    runBlocks (processFnOf (v), l, &r);
    const int from = n / 2;
    for (int i = from; i < n; i += 97)
        if (std::abs (lIn[(size_t) i]) > 0.05f && std::abs (rIn[(size_t) i]) > 1e-3f)
            ASSERT_NEAR (l[(size_t) i] / lIn[(size_t) i], r[(size_t) i] / rIn[(size_t) i], 1e-4);
    // The quiet channel is pulled down with the loud one (21 dB reduction, 9.8 dB makeup).
    EXPECT_NEAR (toDb (rms (r, from) / rms (rIn, from)), 9.8 - 21.0, 0.2);
}

// Gain-reduction meter, one reading per 8 samples, from silence into a loud tone and back
// to a quiet probe; returns readings in dB (0 or below).
std::vector<float> grTrace (VcaComp& v, double fs, double loudSeconds, double quietSeconds,
                            std::vector<float>* out = nullptr)
{
    const int nLoud = (int) (loudSeconds * fs), nQuiet = (int) (quietSeconds * fs);
    auto x = sine (1000.0, fs, nLoud + nQuiet, ampForRmsDb (-10.0));
    for (int i = nLoud; i < nLoud + nQuiet; ++i)
        x[(size_t) i] *= (float) std::pow (10.0, -70.0 / 20.0); // probe at -80 dBFS
    std::vector<float> trace;
    for (int pos = 0; pos < (int) x.size(); pos += 8)
    {
        float* ch[1] = { x.data() + pos };
        v.process (ch, 1, std::min (8, (int) x.size() - pos));
        trace.push_back (v.lastGrDb);
    }
    if (out != nullptr)
        *out = x;
    return trace;
}

TEST_P (VcaCompAtRate, AttackAndReleaseTimesHoldAtEveryRate)
{
    VcaComp v = make (10.0f);
    std::vector<float> y;
    const double loud = 0.5, quiet = 1.0;
    const auto tr = grTrace (v, fs(), loud, quiet, &y);
    const double msPerReading = 8000.0 / fs();

    // Attack: the detector's 15 ms average followed by 12 ms ballistics towards 21 dB.
    const float settled = tr[(size_t) (loud * fs() / 8) - 1];
    EXPECT_NEAR (settled, -21.0f, 0.2f);
    size_t k = 0;
    while (k < tr.size() && tr[k] > 0.632f * settled)
        ++k;
    const double attackMs = k * msPerReading;
    EXPECT_GT (attackMs, 12.0);
    EXPECT_LT (attackMs, 40.0);

    // Release: once the detector has fallen below the knee (about 100 ms), the reduction
    // decays with a 160 ms time constant.
    const size_t start = (size_t) (loud * fs() / 8);
    const size_t i1 = start + (size_t) (0.2 * fs() / 8), i2 = start + (size_t) (0.45 * fs() / 8);
    const double tau = (i2 - i1) * msPerReading / std::log (tr[i1] / tr[i2]);
    EXPECT_NEAR (tau, 160.0, 3.0);

    // The probe is heard with the gain the meter shows.
    const int at = (int) (i1 * 8);
    const int len = wholeCycles (1000.0, fs(), 0.004);
    const double heard = toDb (windowAmplitude (y, at, len, 1000.0, fs()) / (ampForRmsDb (-80.0)));
    EXPECT_NEAR (heard, 9.8 + tr[i1 + (size_t) len / 16], 0.2);
}

TEST_P (VcaCompAtRate, AmountChangeGlidesTheMakeupOver64Samples)
{
    VcaComp v = make (0.0f);
    const float dc = 0.001f; // -60 dBFS: far below any threshold
    std::vector<float> x (4096, dc);
    runBlocks (processFnOf (v), x);
    v.setAmount (10.0f, false);
    std::vector<float> y (128, dc);
    runBlocks (processFnOf (v), y);
    const double target = std::pow (10.0, 9.8 / 20.0);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (y[(size_t) i] / dc, 1.0 + (target - 1.0) * (i + 1) / 64.0, 1e-3) << i;
    EXPECT_NEAR (y[100] / dc, target, 1e-4);

    // A move below 0.0001 changes nothing at all.
    VcaComp a = make (5.0f), b = make (5.0f);
    a.setAmount (5.00005f, false);
    auto ya = noise (2048, 0.5, 7), yb = ya;
    runBlocks (processFnOf (a), ya);
    runBlocks (processFnOf (b), yb);
    EXPECT_EQ (ya, yb);
}

INSTANTIATE_TEST_SUITE_P (Rates, VcaCompAtRate, ::testing::ValuesIn (kChainRates));

TEST (VcaCompEdge, AmountZeroPassesBitExact)
{
    VcaComp v;
    v.prepare (96000.0);
    v.setAmount (0.0f, true);
    auto l = noise (20000, 4.0, 11), r = noise (20000, 4.0, 12);
    const auto l0 = l, r0 = r;
    runBlocks (processFnOf (v), l, &r);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_EQ (v.lastGrDb, 0.0f);
}

TEST (VcaCompEdge, SilenceStaysSilentWithNoReduction)
{
    VcaComp v;
    v.setAmount (10.0f, true);
    v.prepare (96000.0);
    std::vector<float> l (9600, 0.0f), r (9600, 0.0f);
    runBlocks (processFnOf (v), l, &r);
    EXPECT_EQ (peak (l), 0.0);
    EXPECT_EQ (v.lastGrDb, 0.0f);
}

TEST (VcaCompEdge, ExtremeInputAndSettingsStayFinite)
{
    for (float amount : { -3.0f, 10.0f, 25.0f, std::nanf ("") })
    {
        VcaComp v;
        v.prepare (88200.0);
        v.setAmount (amount, true);
        auto l = noise (20000, 32.0, 5), r = sine (30.0, 88200.0, 20000, 32.0);
        runBlocks (processFnOf (v), l, &r);
        EXPECT_TRUE (allFinite (l)) << amount;
        EXPECT_TRUE (allFinite (r)) << amount;
        EXPECT_LE (v.lastGrDb, 0.0f);
        EXPECT_TRUE (std::isfinite (v.lastGrDb));
    }
}

TEST (VcaCompEdge, ResetForgetsTheReduction)
{
    VcaComp v;
    v.setAmount (10.0f, true);
    v.prepare (96000.0);
    auto loud = sine (1000.0, 96000.0, 48000, 0.9);
    runBlocks (processFnOf (v), loud);
    ASSERT_LT (v.lastGrDb, -10.0f);
    v.reset();
    v.setAmount (10.0f, true);
    std::vector<float> quiet (64, 0.001f);
    runBlocks (processFnOf (v), quiet);
    EXPECT_EQ (v.lastGrDb, 0.0f);
    EXPECT_NEAR (quiet.back() / 0.001f, std::pow (10.0, 9.8 / 20.0), 1e-3);
}
} // namespace
