// Block-at-a-time biquads and one-poles against the same filters run a sample at a time in long
// double, on whichever SIMD target the dispatcher picks (the baseline run forces the lowest one).
#undef HWY_TARGET_INCLUDE
// Must be set before foreach_target.h, which includes the named file again for each further SIMD
// target. The code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is therefore compiled once
// per target, while the tests under HWY_ONCE are compiled a single time.
#define HWY_TARGET_INCLUDE "BlockResponseTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "BlockResponse-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvel::test::HWY_NAMESPACE
{
namespace bl = orvel::block::HWY_NAMESPACE;

// A plain, non-template wrapper gives each target's namespace a function with the same signature,
// which HWY_EXPORT needs in order to collect their addresses.
void RunBiquadRows (const BlockResponse& r, Biquad& f, const double* const* x, double* const* y, int chans, int n)
{
    bl::BiquadRows (r, f, x, y, chans, n);
}

void RunOnePoleRows (const BlockResponse& r, double coeff, double* state, const double* const* x, double* const* y, int chans, int n)
{
    bl::OnePoleRows (r, coeff, state, x, y, chans, n);
}

void RunCascadeRows (const BlockResponse& r, Biquad& f, double coeff, double* state, const double* const* x, double* const* y, int chans, int n)
{
    bl::CascadeRows (r, f, coeff, state, x, y, chans, n);
}
} // namespace orvel::test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvel::test
{
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH picks from at run time. The
// name must match the wrapper declared in each target's namespace.
HWY_EXPORT (RunBiquadRows);
HWY_EXPORT (RunOnePoleRows);
HWY_EXPORT (RunCascadeRows);

namespace
{
enum Filter { biquad, onePole, cascade };

struct Case
{
    const char* name;
    Filter filter;
    int chans;
    // When set, the output rows are the input rows, so a kernel that reads a sample after
    // overwriting it gives wrong results.
    bool inPlace;
    std::vector<int> calls; // lengths of successive calls; odd ones leave partial blocks
};

// A 10 Hz high-pass at 768 kHz (poles next to 1, as in GRIT's DC block) or a resonant low-pass.
Biquad testBiquad (bool highPass)
{
    const double w = 2.0 * 3.14159265358979323846 * (highPass ? 10.0 / 768000.0 : 0.2);
    // This is sin(w) / 2Q: the high-pass divides by the square root of 2 (Q = 0.707, no peak), the
    // low-pass by 4 (Q = 2, a resonance).
    const double cw = std::cos (w), alpha = std::sin (w) / (highPass ? std::sqrt (2.0) : 4.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (highPass ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0;
    Biquad f;
    // The middle coefficient is -2 b0 for the high-pass, which puts a double zero at DC, and +2 b0
    // for the low-pass, which puts it at Nyquist.
    f.setCoefficients (b0, (highPass ? -2.0 : 2.0) * b0, b0, -2.0 * cw / a0, (1.0 - alpha) / a0);
    return f;
}

TEST (BlockResponse, MatchesTheFilterRunSampleBySample)
{
    const Case cases[] = {
        { "stereo, whole blocks", biquad, 2, false, { 64, 64, 512 } },
        { "stereo, ragged calls", biquad, 2, true, { 1, 7, 8, 9, 13, 64, 3, 100 } },
        { "mono keeps the second channel's state", biquad, 1, true, { 5, 64, 11 } },
        { "one-pole, ragged calls", onePole, 2, true, { 3, 16, 61, 1, 200 } },
        { "one-pole mono", onePole, 1, false, { 8, 9, 31 } },
        { "biquad into one-pole, ragged calls", cascade, 2, true, { 2, 16, 61, 9, 300 } },
        { "biquad into one-pole, mono", cascade, 1, false, { 24, 5, 40 } },
    };
    for (bool highPass : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (highPass ? ", high-pass" : ", shelf"));
            const double coeff = 0.0271;
            Biquad block = testBiquad (highPass);
            block.z1[1] = c.chans == 1 ? 0.25 : 0.0; // a second channel's state that mono must leave alone
            // The reference keeps its own state from the same starting values as the block filter,
            // and it lives outside the call loop because both must carry on from one call to the
            // next.
            long double z1[2] = { 0.0L, c.chans == 1 ? 0.25L : 0.0L }, z2[2] = { 0.0L, 0.0L };
            BlockResponse r;
            if (c.filter == onePole)
                r.setOnePole (coeff);
            else if (c.filter == cascade)
                r.setCascade (block, coeff);
            else
                r.setBiquad (block);
            // Non-zero starting values show whether a kernel picks up the state it is handed; they
            // must equal serialState below.
            double state[2] = { 0.1, -0.3 };
            long double serialState[2] = { 0.1L, -0.3L };

            int t = 0;
            double worst = 0.0;
            for (int n : c.calls)
            {
                // The input is kept apart from the output because the reference still needs it
                // after an in-place call has overwritten its buffer.
                std::vector<double> in[2], out[2];
                for (int ch = 0; ch < 2; ++ch)
                {
                    // t runs on through both channels, so with a first call of 5 samples channel 0
                    // gets t = 0 to 4, channel 1 gets 5 to 9, and the next call starts at 10. The
                    // jumps are harmless, since the reference reads these same samples.
                    for (int i = 0; i < n; ++i, ++t)
                        in[ch].push_back (std::sin (0.37 * t + ch) + 0.3 * std::sin (2.1 * t));
                    // The filler 9.0 lies well away from the signal, so a sample the kernel never
                    // writes shows up as a large error.
                    out[ch] = c.inPlace ? in[ch] : std::vector<double> ((size_t) n, 9.0);
                }
                const double* x[2] = { c.inPlace ? out[0].data() : in[0].data(), c.inPlace ? out[1].data() : in[1].data() };
                double* y[2] = { out[0].data(), out[1].data() };
                if (c.filter == onePole)
                    HWY_DYNAMIC_DISPATCH (RunOnePoleRows) (r, coeff, state, x, y, c.chans, n);
                else if (c.filter == cascade)
                    HWY_DYNAMIC_DISPATCH (RunCascadeRows) (r, block, coeff, state, x, y, c.chans, n);
                else
                    HWY_DYNAMIC_DISPATCH (RunBiquadRows) (r, block, x, y, c.chans, n);

                for (int ch = 0; ch < c.chans; ++ch)
                {
                    for (int i = 0; i < n; ++i)
                    {
                        const long double x0 = in[ch][(size_t) i];
                        long double expected = x0;
                        if (c.filter != onePole)
                        {
                            expected = block.b0 * x0 + z1[ch];
                            // z1 takes the old z2, so it has to be updated before z2 is
                            // overwritten on the next line.
                            z1[ch] = block.b1 * x0 - block.a1 * expected + z2[ch];
                            z2[ch] = block.b2 * x0 - block.a2 * expected;
                        }
                        // The one-pole moves its state by coeff towards its input and outputs the
                        // new state: from 0.1 with input 0 it gives 0.1 - 0.1 * 0.0271 = 0.09729.
                        // In the cascade its input is the biquad output just computed; alone, it
                        // is x0.
                        if (c.filter != biquad)
                            expected = serialState[ch] += (expected - serialState[ch]) * coeff;
                        worst = std::max (worst, (double) std::abs (out[ch][(size_t) i] - expected));
                    }
                }
            }
            // The plain double recursion itself strays about 1e-10 from this with the high-pass.
            EXPECT_LT (worst, 1e-11);
            // Exact comparison is right here, because a mono call must not touch the second
            // channel's state at all.
            if (c.chans == 1)
            {
                EXPECT_EQ (block.z1[1], 0.25);
                EXPECT_EQ (block.z2[1], 0.0);
                EXPECT_EQ (state[1], -0.3);
            }
        }
    }
}
} // namespace
} // namespace orvel::test
#endif
