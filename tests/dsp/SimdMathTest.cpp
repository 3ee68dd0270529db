// The shapers' vector maths, checked on whichever SIMD target the dispatcher picks (the
// baseline run of this program forces the lowest one).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "SimdMathTest.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "SimdMath-inl.h"

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace orvel::test::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
namespace sm = orvel::simd::HWY_NAMESPACE;

template <class D>
void evalWith (D d, int which, const double* in, double* out)
{
    const auto v = hn::LoadU (d, in);
    auto y = v;
    if (which == 0)
        y = sm::LogCosh (d, v);
    else if (which == 1)
        y = sm::TanhOneExp (d, v);
    else
        y = sm::ExpMinusTwoAbs (d, v);
    hn::StoreU (y, d, out);
}

// Full-width vectors, then single lanes for the rest.
void EvalRow (int which, const double* in, double* out, size_t n)
{
    sm::AcrossTime (hn::ScalableTag<double>(), (int) n, [&] (auto d, int i) HWY_ATTR { evalWith (d, which, in + i, out + i); });
}

int64_t CompiledTarget() { return HWY_TARGET; }
} // namespace orvel::test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "../SimdBaseline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace orvel::test
{
HWY_EXPORT (EvalRow);
HWY_EXPORT (CompiledTarget);

namespace
{
enum Which { logCosh = 0, tanh = 1, expMinusTwoAbs = 2 };

std::vector<double> eval (Which which, const std::vector<double>& x)
{
    std::vector<double> y (x.size());
    HWY_DYNAMIC_DISPATCH (EvalRow) (which, x.data(), y.data(), x.size());
    return y;
}

std::string targetNames (int64_t targets)
{
    std::string names;
    for (; targets != 0; targets &= targets - 1)
        names += std::string (names.empty() ? "" : " ") + hwy::TargetName (targets & -targets);
    return names;
}

TEST (SimdDispatch, RunsTheBestCompiledTargetOrTheForcedOne)
{
    const int64_t chosen = HWY_DYNAMIC_DISPATCH (CompiledTarget)();
    const int64_t forced = forcedSimdTarget();
    const int64_t expected = forced != 0 ? forced : hwy::SupportedAndGeneratedTargets().front();
    EXPECT_EQ (chosen, expected) << "running " << hwy::TargetName (chosen);
    std::printf ("SIMD target: %s\n", hwy::TargetName (chosen));
}

// The kernels' target list is a decision about which CPUs run vectors: a change to the build's
// disabled targets, or a Highway or compiler that quietly drops one, must show up here.
TEST (SimdDispatch, CompilesExactlyTheChosenTargets)
{
#if HWY_ARCH_X86_64
    constexpr int64_t expected = HWY_AVX2 | HWY_SSE4 | HWY_SSSE3 | HWY_STATIC_TARGET;
#elif HWY_ARCH_ARM_A64
    constexpr int64_t expected = HWY_NEON;
#else
    constexpr int64_t expected = HWY_TARGETS;
#endif
    const int64_t compiled = HWY_TARGETS;
    EXPECT_EQ (targetNames (compiled), targetNames (expected));
#if HWY_ARCH_X86_64
    // The one-lane fallback is the one Highway allows with this compiler.
    const int64_t fallback = HWY_STATIC_TARGET;
    EXPECT_TRUE (fallback == HWY_SCALAR || fallback == HWY_EMU128) << targetNames (fallback);
#endif
}

struct Sweep
{
    const char* name;
    Which which;
    std::function<long double (long double)> reference;
    double from, to, step;
    enum Measure { absolute, relative, perMagnitude } measure; // perMagnitude: absolute / max(1, |x|)
    double maxError;
};

// Each function against a long double reference over dense sweeps of the ranges the shapers feed
// it. A value's result must not depend on its neighbours in the vector.
TEST (SimdMath, MatchesLongDoubleReferences)
{
    const auto logCoshRef = [] (long double v) {
        const long double m = std::abs (v);
        return m + std::log1p (std::exp (-2.0L * m)) - std::log (2.0L);
    };
    const Sweep sweeps[] = {
        { "exp(-2|v|)", expMinusTwoAbs, [] (long double v) { return std::exp (-2.0L * std::abs (v)); }, -15.0, 15.0, 0.000457, Sweep::relative, 4.5e-16 },
        { "exp(-2|v|) wide", expMinusTwoAbs, [] (long double v) { return std::exp (-2.0L * std::abs (v)); }, -353.0, 353.0, 0.0366, Sweep::relative, 4.5e-16 },
        { "logCosh", logCosh, logCoshRef, -40.0, 40.0, 0.000731, Sweep::perMagnitude, 1e-15 },
        { "logCosh small", logCosh, logCoshRef, -1e-3, 1e-3, 1.37e-7, Sweep::absolute, 2.3e-16 },
        { "tanh", tanh, [] (long double v) { return std::tanh (v); }, -40.0, 40.0, 0.000731, Sweep::absolute, 5e-16 },
    };
    for (const auto& s : sweeps)
    {
        std::vector<double> x;
        for (double v = s.from; v <= s.to; v += s.step)
            x.push_back (v);
        const auto y = eval (s.which, x);
        std::vector<double> shuffled (x.rbegin(), x.rend());
        const auto ys = eval (s.which, shuffled);
        double worst = 0.0, at = s.from;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const long double ref = s.reference (x[i]);
            double err = (double) std::abs (y[i] - ref);
            if (s.measure == Sweep::relative)
                err /= (double) std::abs (ref);
            else if (s.measure == Sweep::perMagnitude)
                err /= std::max (1.0, std::abs (x[i]));
            if (err > worst)
                worst = err, at = x[i];
            ASSERT_EQ (ys[x.size() - 1 - i], y[i]) << s.name << " at " << x[i];
        }
        EXPECT_LT (worst, s.maxError) << s.name << ", worst at " << at;
    }
}

TEST (SimdMath, EdgeValues)
{
    const std::vector<double> x = { 0.0, -0.0, 3.0, -3.0, 1e300, -1e300, 400.0, -400.0 };
    const auto e = eval (expMinusTwoAbs, x);
    const auto lc = eval (logCosh, x);
    const auto t = eval (tanh, x);
    EXPECT_EQ (e[0], 1.0);
    EXPECT_EQ (e[4], 0.0);
    EXPECT_EQ (e[6], 0.0);
    EXPECT_EQ (lc[0], 0.0);
    EXPECT_EQ (lc[5], 1e300);
    EXPECT_EQ (t[0], 0.0);
    EXPECT_TRUE (std::signbit (t[1]));
    EXPECT_EQ (t[3], -t[2]);
    EXPECT_EQ (t[6], 1.0);
    EXPECT_EQ (t[7], -1.0);
}
} // namespace
} // namespace orvel::test
#endif // HWY_ONCE
