#include "Wdf.h"

namespace orvel::wdf
{
namespace
{
// Omega to the last bit or two: the fast form and one Newton step on w + ln w = x.
double omegaPolished (double x) noexcept
{
    double w = wrightOmega (x);
    w -= w * (w + std::log (w) - x) / (1.0 + w);
    return w;
}
} // namespace

void DiodeCurve::fit (const DiodePair& diodes) noexcept
{
    constexpr int n = kDegree + 1;
    constexpr double kPi = 3.14159265358979323846;
    invVt = 1.0 / diodes.Vt;
    const double logRIsOverVt = std::log (diodes.R * diodes.Is / diodes.Vt);
    // g is odd in u, so segment 0's nodes below zero are fitted as they are.
    const auto drop = [&] (double u) {
        const double m = std::abs (u);
        const double g = 2.0 * diodes.Vt * (omegaPolished (logRIsOverVt + m) - omegaPolished (logRIsOverVt - m));
        return u < 0.0 ? -g : g;
    };

    for (int k = 0; k < kSegments; ++k)
    {
        // Interpolation at Chebyshev nodes, then from the Chebyshev basis to powers of t.
        double values[n], cheb[n];
        for (int j = 0; j < n; ++j)
            values[j] = drop ((double) k + 0.5 * std::cos (kPi * (j + 0.5) / n));
        for (int m = 0; m < n; ++m)
        {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += values[j] * std::cos (kPi * m * (j + 0.5) / n);
            cheb[m] = sum * (m == 0 ? 1.0 : 2.0) / n;
        }
        double prev[n] {}, cur[n] {}, power[n] {};
        prev[0] = 1.0; // T0
        cur[1] = 1.0;  // T1
        for (int j = 0; j < n; ++j)
            power[j] = cheb[0] * prev[j] + cheb[1] * cur[j];
        for (int m = 2; m < n; ++m)
        {
            double next[n];
            for (int j = 0; j < n; ++j)
                next[j] = (j > 0 ? 2.0 * cur[j - 1] : 0.0) - prev[j];
            for (int j = 0; j < n; ++j)
            {
                prev[j] = cur[j];
                cur[j] = next[j];
                power[j] += cheb[m] * next[j];
            }
        }
        for (int j = 0; j < n; ++j)
            coeffs[k][j] = power[j];
    }
}
} // namespace orvel::wdf
