#pragma once
// A small wave-digital-filter kit: just what the diode clipper needs.
// Waves: a incident, b reflected, R port resistance; v = (a + b) / 2, i = (a - b) / (2R).
#include "WrightOmegaTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvel::wdf
{
namespace detail
{
// w ~ z - z^2 + 1.5 z^3 with z = e^x: within 1e-10 relative below x = -8.
inline double omegaSeries (double z) noexcept
{
    return z * (1.0 + z * (-1.0 + 1.5 * z));
}
} // namespace detail

// The exponential the clipper uses: the C library's unless a caller passes another.
struct StdExp
{
    double operator() (double x) const noexcept { return std::exp (x); }
};

// Wright omega: the w with w + ln w = x (real branch, any real x).
template <typename Exp = StdExp>
inline double wrightOmega (double x, Exp exp = {}) noexcept
{
    if (x < detail::kOmegaTableStart)
        return detail::omegaSeries (exp (x));

    if (x < detail::kOmegaTableEnd)
    {
        // Tabulated polynomial: no transcendental call on the clipper's usual range.
        const double pos = (x - detail::kOmegaTableStart) * 0.5;
        // x just below the end can round to pos = segments: stay on the last segment.
        const int seg = std::min ((int) pos, detail::kOmegaTableSegments - 1);
        const double t = 2.0 * (pos - (double) seg) - 1.0;
        const double* c = detail::kOmegaTable[seg];
        const double t2 = t * t;
        const double p01 = c[0] + c[1] * t, p23 = c[2] + c[3] * t, p45 = c[4] + c[5] * t;
        const double p67 = c[6] + c[7] * t, p89 = c[8] + c[9] * t;
        const double t4 = t2 * t2;
        return (p01 + t2 * p23) + t4 * ((p45 + t2 * p67) + t4 * p89);
    }

    // Far above: Winitzki's closed form for W(e^x) as the start, then one Halley step on
    // f(w) = w + ln w - x (about 1e-9 relative this high).
    double w = x * (1.0 - std::log1p (x) / (2.0 + x));
    const double f = w + std::log (w) - x;
    const double w1 = w + 1.0;
    w -= 2.0 * f * w * w1 / (2.0 * w1 * w1 + f);
    return w;
}

// Ideal voltage source behind a series resistance. Adapted: its reflected wave is its voltage.
struct ResistiveVoltageSource
{
    double R = 1.0e3;
    double vs = 0.0;
    double a = 0.0, b = 0.0;

    void setVoltage (double v) noexcept { vs = v; }
    double reflected() noexcept { b = vs; return b; }
    void incident (double x) noexcept { a = x; }
    double voltage() const noexcept { return 0.5 * (a + b); }
    double current() const noexcept { return (a - b) / (2.0 * R); }
    void reset() noexcept { a = b = 0.0; }
};

// Capacitor, bilinear transform: reflects the wave it received one sample ago.
struct Capacitor
{
    double C = 1.0e-6;
    double R = 1.0;
    double a = 0.0, b = 0.0;
    double z = 0.0;

    void prepare (double sampleRate) noexcept
    {
        R = 1.0 / (2.0 * sampleRate * C);
        reset();
    }
    double reflected() noexcept { b = z; return b; }
    void incident (double x) noexcept { a = x; z = x; }
    double voltage() const noexcept { return 0.5 * (a + b); }
    void reset() noexcept { a = b = z = 0.0; }
};

// Two-port parallel junction, adapted toward its parent (reflection-free on the parent side).
template <typename Port1, typename Port2>
struct Parallel
{
    Port1 port1;
    Port2 port2;
    double R = 1.0;
    double share1 = 0.5; // G1 / (G1 + G2)
    double a = 0.0, b = 0.0;

    // Call whenever a child's resistance changes.
    void propagate() noexcept
    {
        const double g1 = 1.0 / port1.R, g2 = 1.0 / port2.R;
        R = 1.0 / (g1 + g2);
        share1 = g1 * R;
    }
    double reflected() noexcept
    {
        b = share1 * port1.reflected() + (1.0 - share1) * port2.reflected();
        return b;
    }
    void incident (double x) noexcept
    {
        a = x;
        const double twoV = a + b; // junction voltage, doubled
        port1.incident (twoV - port1.b);
        port2.incident (twoV - port2.b);
    }
    double voltage() const noexcept { return 0.5 * (a + b); }
};

struct DiodeCurve;

// Root: two antiparallel diodes, i = 2 Is sinh(v / Vt), solved explicitly per sample.
struct DiodePair
{
    double Is = 2.52e-9;
    double Vt = 0.02585;
    double R = 1.0;
    double logRIsOverVt = 0.0;
    double rIsOverVt = 1.0;
    double invVt = 1.0 / 0.02585;
    double a = 0.0, b = 0.0;

    void setPortResistance (double r) noexcept
    {
        R = r;
        logRIsOverVt = std::log (R * Is / Vt);
        rIsOverVt = R * Is / Vt;
        invVt = 1.0 / Vt;
    }
    template <typename Exp = StdExp>
    double reflect (double x, Exp exp = {}) noexcept
    {
        a = x;
        const double s = a > 0.0 ? 1.0 : (a < 0.0 ? -1.0 : 0.0);
        // No division on the sample-to-sample path: the circuit's recursion runs through here.
        const double u = s * a * invVt;
        const double hi = logRIsOverVt + u;
        double wDiff;
        if (hi < detail::kOmegaTableStart)
        {
            // Small signals: both arguments are in the exponential regime, one exp serves both.
            const double e = exp (u);
            wDiff = detail::omegaSeries (rIsOverVt * e) - detail::omegaSeries (rIsOverVt / e);
        }
        else
        {
            wDiff = wrightOmega (hi, exp) - wrightOmega (logRIsOverVt - u, exp);
        }
        b = a - 2.0 * Vt * s * wDiff;
        return b;
    }
    // The same reflection read from a curve fitted to this pair at this port resistance.
    double reflect (double x, const DiodeCurve& curve) noexcept;
    double voltage() const noexcept { return 0.5 * (a + b); }
    void reset() noexcept { a = b = 0.0; }
};

// Series resistor from the input, capacitor and diode pair both to ground; the output is the
// voltage across them.
class DiodeClipper
{
public:
    static constexpr double kSourceResistance = 4700.0;
    static constexpr double kCapacitance = 2.2e-9;
    static constexpr double kDiodeIs = 2.52e-9;
    static constexpr double kDiodeVt = 0.02585;

    DiodeClipper() noexcept
    {
        junction.port1.R = kSourceResistance;
        junction.port2.C = kCapacitance;
        diodes.Is = kDiodeIs;
        diodes.Vt = kDiodeVt;
        prepare (88200.0);
    }

    void prepare (double sampleRate) noexcept
    {
        junction.port2.prepare (sampleRate);
        junction.propagate();
        diodes.setPortResistance (junction.R);
        reset();
    }

    void reset() noexcept
    {
        junction.port1.reset();
        junction.port2.reset();
        junction.a = junction.b = 0.0;
        diodes.reset();
    }

    template <typename Exp = StdExp>
    double process (double x, Exp exp = {}) noexcept
    {
        junction.port1.setVoltage (x);
        junction.incident (diodes.reflect (junction.reflected(), exp));
        return junction.port2.voltage();
    }

    // The same step with the diodes read from their fitted curve (see DiodeCurve).
    double process (double x, const DiodeCurve& curve) noexcept
    {
        junction.port1.setVoltage (x);
        junction.incident (diodes.reflect (junction.reflected(), curve));
        return junction.port2.voltage();
    }

    double rootResistance() const noexcept { return junction.R; }
    const DiodePair& diodePair() const noexcept { return diodes; }

private:
    Parallel<ResistiveVoltageSource, Capacitor> junction;
    DiodePair diodes;
};

// The diode pair's voltage drop g(a) = a - b as piecewise polynomials in u = |a| / Vt, fitted to the
// exact solve for one port resistance. The clipper's recursion runs through the reflection every
// sample, so the two omega evaluations, the exponential and the branches between their regimes sat
// on the critical path; here it is one table read and one short polynomial. |a| past the table
// (about 4 V, far above what a full-scale signal at the highest drive reaches) takes the exact solve.
struct DiodeCurve
{
    static constexpr int kSegments = 160; // segment k covers u in [k - 1/2, k + 1/2]
    static constexpr int kDegree = 7;     // in t = 2 (u - k), lowest power first

    alignas (64) double coeffs[kSegments][kDegree + 1] {};
    double invVt = 1.0 / 0.02585;

    /** Fits the curve to a diode pair whose port resistance is set. Not for the audio thread. */
    void fit (const DiodePair& diodes) noexcept;

    /** Within about 1e-11 V of the exact g for |a| / Vt < kSegments - 1/2; NaN or past it, false. */
    bool drop (double a, double& g) const noexcept
    {
        const double u = std::abs (a) * invVt;
        if (! (u < (double) kSegments - 0.5))
            return false;
        // Round to the nearest segment by the 1.5 * 2^52 trick: no float-to-int conversion and
        // no rounding call on the recursion's path.
        constexpr double kRound = 6755399441055744.0;
        const double m = u + kRound;
        const double k = m - kRound;
        std::uint64_t bits;
        std::memcpy (&bits, &m, sizeof bits);
        const double* c = coeffs[(std::uint32_t) bits];
        const double t = 2.0 * (u - k);
        const double t2 = t * t, t4 = t2 * t2;
        const double lo = (c[0] + c[1] * t) + t2 * (c[2] + c[3] * t);
        const double hi = (c[4] + c[5] * t) + t2 * (c[6] + c[7] * t);
        g = std::copysign (lo + t4 * hi, a);
        return true;
    }
};

inline double DiodePair::reflect (double x, const DiodeCurve& curve) noexcept
{
    double g;
    if (! curve.drop (x, g))
        return reflect (x);
    a = x;
    b = x - g;
    return b;
}
} // namespace orvel::wdf
