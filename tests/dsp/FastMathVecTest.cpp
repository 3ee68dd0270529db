// The vector dB conversions against the scalar ones they stand in for, bit for bit, on whichever
// SIMD target the dispatcher picks (the baseline run forces the lowest one): the compressors'
// outputs stay the same only while the two agree.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "FastMathVecTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "FastMathVec-inl.h"
#include "SimdMath-inl.h"

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace orvel::test::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace fv = orvel::fastmath::HWY_NAMESPACE;
namespace sm = orvel::simd::HWY_NAMESPACE;

template <class D>
void evalWith (D d, int which, const float* in, float* out)
{
    const auto v = hn::LoadU (d, in);
    hn::StoreU (which == 0 ? fv::PowerToDb (d, v) : which == 1 ? fv::AmplitudeToDb (d, v) : fv::DbToGain (d, v), d, out);
}

// Full-width vectors, then single lanes for the rest.
void EvalDbRow (int which, const float* in, float* out, size_t n)
{
    sm::AcrossTime (hn::ScalableTag<float>(), (int) n, [&] (auto d, int i) HWY_ATTR { evalWith (d, which, in + i, out + i); });
}
} // namespace orvel::test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include "FastMath.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orvel::test
{
HWY_EXPORT (EvalDbRow);

namespace
{
bool sameBits (float a, float b)
{
    if (std::isnan (a) && std::isnan (b))
        return true;
    return std::memcmp (&a, &b, sizeof a) == 0;
}

TEST (FastMathVec, MatchesTheScalarConversionsBitForBit)
{
    // Levels across the normal float range for the logs, and dB values past both clamps for the
    // exponential, each with its neighbours in the same vector.
    std::vector<float> levels, dbs;
    for (float x = 1.1754944e-38f; x < 3.0e38f; x *= 1.0137f)
        levels.push_back (x);
    for (float x = 0.25f; x < 4.0f; x += 0.000731f)
        levels.push_back (x);
    for (float db = -900.0f; db <= 900.0f; db += 0.0517f)
        dbs.push_back (db);
    dbs.push_back (std::numeric_limits<float>::quiet_NaN());
    dbs.push_back (-0.0f);

    struct Case
    {
        const char* name;
        int which;
        const std::vector<float>& in;
        float (*scalar) (float);
    };
    const Case cases[] = {
        { "powerToDb", 0, levels, [] (float x) { return fastmath::powerToDb (x); } },
        { "amplitudeToDb", 1, levels, [] (float x) { return fastmath::amplitudeToDb (x); } },
        { "dbToGain", 2, dbs, [] (float x) { return fastmath::dbToGain (x); } },
    };
    for (const auto& c : cases)
    {
        std::vector<float> out (c.in.size());
        HWY_DYNAMIC_DISPATCH (EvalDbRow) (c.which, c.in.data(), out.data(), c.in.size());
        int mismatches = 0;
        for (size_t i = 0; i < c.in.size(); ++i)
        {
            const float expected = c.scalar (c.in[i]);
            if (! sameBits (out[i], expected) && mismatches++ < 3)
                ADD_FAILURE() << c.name << "(" << c.in[i] << "): vector " << out[i] << ", scalar " << expected;
        }
        EXPECT_EQ (mismatches, 0) << c.name;
    }
}
} // namespace
} // namespace orvel::test
#endif
