#pragma once
// Shaper helpers shared by the anti-aliased soft clippers, inlined into their inner loops.
#include <cmath>

namespace orvel::fastmath
{
// ln cosh v without overflow: |v| + ln(1 + e^(-2|v|)) - ln 2.
inline double logCosh (double v) noexcept
{
    constexpr double kLn2 = 0.693147180559945309417;
    const double m = std::abs (v);
    return m + std::log1p (std::exp (-2.0 * m)) - kLn2;
}

// tanh from one exp, about twice as fast as libm's; absolute error about 2e-16, exactly odd.
inline double tanh (double v) noexcept
{
    const double m = std::abs (v);
    const double e = std::exp (-2.0 * m);
    const double t = (1.0 - e) / (1.0 + e);
    return v < 0.0 ? -t : t;
}
} // namespace orvel::fastmath
