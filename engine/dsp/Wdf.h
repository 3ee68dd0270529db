#pragma once
// A small wave-digital-filter kit: just what the diode clipper needs.
// Waves: a incident, b reflected, R port resistance; v = (a + b) / 2, i = (a - b) / (2R).
#include <cmath>

namespace orvel::wdf
{
// Wright omega: the w with w + ln w = x (real branch, any real x).
inline double wrightOmega (double x) noexcept
{
    // Far below zero w ~ e^x; two series terms beyond it keep this exact to double precision.
    if (x < -8.0)
    {
        const double z = std::exp (x);
        return z * (1.0 + z * (-1.0 + 1.5 * z));
    }

    // Winitzki's closed form for W(e^x) as the start (within about 2 %), then one Halley
    // step on f(w) = w + ln w - x: about 1e-6 relative, microvolts in the clipper.
    const double l = x > 30.0 ? x : std::log1p (std::exp (x));
    double w = l * (1.0 - std::log1p (l) / (2.0 + l));
    const double f = w + std::log (w) - x;
    const double d1 = 1.0 + 1.0 / w;
    const double d2 = -1.0 / (w * w);
    w -= 2.0 * f * d1 / (2.0 * d1 * d1 - f * d2);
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

// Root: two antiparallel diodes, i = 2 Is sinh(v / Vt), solved explicitly per sample.
struct DiodePair
{
    double Is = 2.52e-9;
    double Vt = 0.02585;
    double R = 1.0;
    double logRIsOverVt = 0.0;
    double a = 0.0, b = 0.0;

    void setPortResistance (double r) noexcept
    {
        R = r;
        logRIsOverVt = std::log (R * Is / Vt);
    }
    double reflect (double x) noexcept
    {
        a = x;
        const double s = a > 0.0 ? 1.0 : (a < 0.0 ? -1.0 : 0.0);
        const double u = s * a / Vt;
        b = a - 2.0 * Vt * s * (wrightOmega (logRIsOverVt + u) - wrightOmega (logRIsOverVt - u));
        return b;
    }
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

    double process (double x) noexcept
    {
        junction.port1.setVoltage (x);
        junction.incident (diodes.reflect (junction.reflected()));
        return junction.port2.voltage();
    }

    double rootResistance() const noexcept { return junction.R; }

private:
    Parallel<ResistiveVoltageSource, Capacitor> junction;
    DiodePair diodes;
};
} // namespace orvel::wdf
