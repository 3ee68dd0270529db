#pragma once

namespace orvel
{
// One second-order section, transposed direct form II, double state for two channels.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1[2] = { 0.0, 0.0 };
    double z2[2] = { 0.0, 0.0 };

    double process (double x, int ch) noexcept
    {
        const double y = b0 * x + z1[ch];
        z1[ch] = b1 * x - a1 * y + z2[ch];
        z2[ch] = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept
    {
        z1[0] = z1[1] = z2[0] = z2[1] = 0.0;
    }

    // One channel with its state copied out, for a loop that keeps it in registers; the same
    // arithmetic as process(). store() writes the state back.
    struct Channel
    {
        double b0, b1, b2, a1, a2, z1, z2;
        Channel (const Biquad& f, int ch) noexcept
            : b0 (f.b0), b1 (f.b1), b2 (f.b2), a1 (f.a1), a2 (f.a2), z1 (f.z1[ch]), z2 (f.z2[ch])
        {
        }
        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
        void store (Biquad& f, int ch) const noexcept
        {
            f.z1[ch] = z1;
            f.z2[ch] = z2;
        }
    };
    void setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept
    {
        b0 = nb0; b1 = nb1; b2 = nb2; a1 = na1; a2 = na2;
    }
};
} // namespace orvel
