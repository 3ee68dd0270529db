#pragma once

namespace orvel
{
// Scratch for the tilt cascade's fully busy steps: per section and lane (index 2 * section + lane),
// padded with inert zeros to a whole number of the widest vectors.
struct TiltSteady
{
    static constexpr int kWidth = 40;
    alignas (64) double in[kWidth];
    alignas (64) double mixState[kWidth];
    alignas (64) double twoCoeff[kWidth];
    alignas (64) double state[kWidth];
    // The pending inputs; a holds them before and after run().
    alignas (64) double a[kWidth + 8];
    alignas (64) double b[kWidth + 8];
    int width = kWidth;

    // Steps firstStep .. count - 1 of a stereo block at fixed coefficients.
    void run (float* ch0, float* ch1, int from, int firstStep, int count, int sections, double outGain) noexcept;
};
} // namespace orvel
