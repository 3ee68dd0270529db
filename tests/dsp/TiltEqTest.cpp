/*
 * Drives TiltEq with tones, noise and an offset sine, and checks the output against fixed points,
 * against the static curve from response, or against a second instance. Tone checks go through
 * makeTilt, which prepares a filter before setting its tilt, and measuredDb, which reads the gain
 * at one frequency. The parametrised cases repeat at each rate in kChainRates, while the setter
 * and edge cases fix their own rate. Where two outputs must be equal, the comparison is exact, so
 * both filters have to take the same arithmetic path.
 */
#include <gtest/gtest.h>

#include "MeasureUtil1.h"
#include "TiltEq.h"

using namespace orvel;
using namespace orvel::test;
using Band = TiltEq::Band;

namespace
{
TiltEq makeTilt (Band band, double rate, float tilt, int channels = 2)
{
    TiltEq t (band);
    t.prepare (rate, channels);
    t.setTilt (tilt);
    return t;
}

// Builds a new filter for each reading, so no section state or unfinished ramp from an earlier
// tone can reach this one.
double measuredDb (Band band, double rate, float tilt, double f)
{
    TiltEq t = makeTilt (band, rate, tilt);
    return toneGainDb (processFnOf (t), f, rate, 0.1, f < 100.0 ? 1.0 : 0.5, 0.05);
}

// tol applies to the calculated response only; the measured gain gets a wider margin in the test
// that reads the table.
struct Point { Band band; double freq; double dbAtPlus6; double tol; };

// Response at tone +6 dB (and its mirror at -6 dB).
constexpr Point kPoints[] = {
    { Band::body, 20.0, -5.93, 0.02 },
    { Band::body, 100.0, 2.40, 0.02 },
    { Band::body, 200.0, 5.93, 0.02 },
    { Band::body, 1000.0, 8.7, 0.05 },
    { Band::neck, 100.0, -5.97, 0.02 },
    { Band::neck, 1000.0, 0.0, 0.02 },
    { Band::neck, 10000.0, 5.96, 0.02 },
};

class TiltEqAtRate : public ::testing::TestWithParam<double>
{
protected:
    double fs() const { return GetParam(); }
};

TEST_P (TiltEqAtRate, ToneSixMatchesTheDocumentedPoints)
{
    for (const auto& p : kPoints)
        for (float sign : { 1.0f, -1.0f })
        {
            SCOPED_TRACE (::testing::Message() << (p.band == Band::body ? "body " : "neck ") << p.freq
                                               << " Hz, tone " << 6.0f * sign);
            // The curve must be odd in tilt: body at 20 Hz is -5.93 dB at tone +6, so +5.93 dB is
            // expected at -6.
            const double expect = sign * p.dbAtPlus6;
            EXPECT_NEAR (TiltEq::response (p.band, p.freq, 6.0f * sign), expect, p.tol);
            // Above 5 kHz the digital cascade may leave the prototype by a little more.
            const double tol = p.freq > 5000.0 ? 0.15 : p.tol + 0.05;
            EXPECT_NEAR (measuredDb (p.band, fs(), 6.0f * sign, p.freq), expect, tol);
        }
}

TEST_P (TiltEqAtRate, DrawnResponseMatchesWhatIsHeard)
{
    for (Band band : { Band::body, Band::neck })
        for (float tilt : { -6.0f, -2.5f, 3.0f, 6.0f })
            for (double f : { 20.0, 45.0, 90.0, 160.0, 330.0, 700.0, 1500.0, 3000.0, 5000.0, 12000.0 })
            {
                SCOPED_TRACE (::testing::Message() << (band == Band::body ? "body " : "neck ") << f
                                                   << " Hz, tone " << tilt);
                const double heard = measuredDb (band, fs(), tilt, f);
                // Passing the rate gives the curve of the digital filter, which must agree within
                // 0.01 dB up to 12 kHz. Without the rate it is the prototype's curve, held only to
                // 0.05 dB and only up to 5 kHz.
                EXPECT_NEAR (heard, TiltEq::response (band, f, tilt, fs()), 0.01);
                if (f <= 5000.0)
                    EXPECT_NEAR (heard, TiltEq::response (band, f, tilt), 0.05);
            }
}

TEST_P (TiltEqAtRate, LeavingZeroFadesInAndReturningBypassesBitExact)
{
    for (Band band : { Band::body, Band::neck })
    {
        TiltEq t (band);
        t.prepare (fs(), 1);
        // A DC offset makes an unprimed or unramped start jump.
        auto x = sine (100.0, fs(), 8192, 0.01);
        for (auto& v : x)
            v += 0.5f;
        auto y = x;
        runBlocks (processFnOf (t), y);
        ASSERT_EQ (y, x); // tone 0: untouched

        t.setTilt (6.0f);
        auto on = x;
        runBlocks (processFnOf (t), on);
        // DC lies below every section, so its settled gain is the trim alone, in dB per dB of
        // tilt. A trim of -1 would turn 0.5 into about 0.25 at tone +6.
        const double dcAfter = 0.5 * std::pow (10.0, 6.0 * (band == Band::body ? TiltEq::kBodyTrim : TiltEq::kNeckTrim) / 20.0);
        // A straight 64-sample fade from 0.5 to dcAfter moves by (0.5 - dcAfter) / 64 per sample.
        // The bound allows three times that, plus the steepest step the sine itself makes.
        EXPECT_LE (maxStep (on, 1, 200), 3.0 * (0.5 - dcAfter) / 64.0 + maxStep (x));

        t.setTilt (0.0f);
        auto off = x;
        runBlocks (processFnOf (t), off);
        EXPECT_LE (maxStep (off, 1, 200), 3.0 * (0.5 - dcAfter) / 64.0 + maxStep (x));
        // The pass before this one still contains the fade-out, so only a second pass can be
        // compared bit for bit with its input.
        auto after = x;
        runBlocks (processFnOf (t), after);
        EXPECT_EQ (after, x);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, TiltEqAtRate, ::testing::ValuesIn (kChainRates));

TEST (TiltEqResponse, FollowsAStraightLineOverLogFrequency)
{
    struct LineCase { Band band; double fLo, fHi, fPivot, tol; };
    // Each pivot is the geometric mean of its range, for example sqrt (20 * 200) = 63.25, which
    // puts it midway on a log axis.
    for (const auto& c : { LineCase { Band::body, 20.0, 200.0, 63.25, 0.071 },
                           LineCase { Band::neck, 100.0, 10000.0, 1000.0, 0.037 } })
        for (float tilt : { -6.0f, 6.0f })
        {
            double worst = 0.0;
            for (int i = 0; i <= 400; ++i)
            {
                const double f = c.fLo * std::pow (c.fHi / c.fLo, i / 400.0);
                // The line runs from -tilt at fLo through 0 at the pivot to +tilt at fHi. For body
                // at 100 Hz and tone +6 it gives 2.39 dB, close to the 2.40 in kPoints.
                const double line = tilt * std::log (f / c.fPivot) / std::log (c.fHi / c.fPivot);
                worst = std::max (worst, std::abs (TiltEq::response (c.band, f, tilt) - line));
            }
            EXPECT_LE (worst, c.tol + 0.001) << (c.band == Band::body ? "body " : "neck ") << tilt;
        }
}

TEST (TiltEqSetter, ClampsAndIgnoresTheSameValue)
{
    const double fs = 96000.0;
    auto in = noise (4096, 0.5, 31);

    // 9 lies beyond the limit of 6, so both filters must end up with identical coefficients and
    // outputs.
    TiltEq a = makeTilt (Band::body, fs, 9.0f), b = makeTilt (Band::body, fs, 6.0f);
    auto ya = in, yb = in;
    runBlocks (processFnOf (a), ya);
    runBlocks (processFnOf (b), yb);
    EXPECT_EQ (ya, yb);

    // Repeating the applied tilt mid-ramp must not restart the ramp.
    TiltEq c = makeTilt (Band::neck, fs, 0.0f), d = makeTilt (Band::neck, fs, 0.0f);
    c.setTilt (4.0f);
    d.setTilt (4.0f);
    auto yc = in, yd = in;
    float* pc[1] = { yc.data() };
    float* pd[1] = { yd.data() };
    // Both filters get the same block sizes, leaving the repeated setTilt as the only difference.
    // The last 64 of the 4096 samples are not processed and still hold the same input in both
    // buffers.
    c.process (pc, 1, 32);
    d.process (pd, 1, 32);
    d.setTilt (4.0f);
    pc[0] += 32;
    pd[0] += 32;
    c.process (pc, 1, 4000);
    d.process (pd, 1, 4000);
    EXPECT_EQ (yc, yd);
}

TEST (TiltEqEdge, LowRateDropsTopSectionsButKeepsTheTrim)
{
    const double fs = 16000.0;
    for (Band band : { Band::body, Band::neck })
        for (double f : { 20.0, 300.0, 2000.0, 6000.0 })
        {
            // 6 kHz is still below the 8 kHz Nyquist limit here. The curve has to leave out the
            // same sections as the filter, or the two would part near the top.
            const double heard = measuredDb (band, fs, 6.0f, f);
            EXPECT_TRUE (std::isfinite (heard));
            EXPECT_NEAR (heard, TiltEq::response (band, f, 6.0f, fs), 0.01) << f;
        }
    // Below every section only the trim is left.
    EXPECT_NEAR (TiltEq::response (Band::neck, 2.0, 6.0f, fs), 6.0 * TiltEq::kNeckTrim, 0.1);
}

TEST (TiltEqEdge, StereoInstanceFedMonoProcessesChannelZeroOnly)
{
    TiltEq stereo = makeTilt (Band::body, 96000.0, -4.0f, 2), mono = makeTilt (Band::body, 96000.0, -4.0f, 1);
    auto a = noise (4096, 0.5, 41), b = a;
    // The array holds one pointer although the filter was prepared for two channels, so process
    // must go by the count it is passed and not read a second entry.
    float* pa[1] = { a.data() };
    float* pb[1] = { b.data() };
    stereo.process (pa, 1, 4096);
    mono.process (pb, 1, 4096);
    EXPECT_EQ (a, b);
}

TEST (TiltEqEdge, ExtremeInputStaysFinite)
{
    for (Band band : { Band::body, Band::neck })
        for (float tilt : { -6.0f, 6.0f, -100.0f, std::nanf ("") })
        {
            TiltEq t = makeTilt (band, 88200.0, tilt);
            auto l = noise (20000, 32.0, 51), r = sine (25.0, 88200.0, 20000, 32.0);
            runBlocks (processFnOf (t), l, &r);
            EXPECT_TRUE (allFinite (l) && allFinite (r)) << tilt;
        }
}
} // namespace
