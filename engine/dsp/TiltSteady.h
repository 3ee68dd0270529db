#pragma once

namespace orvel
{
// The tilt cascade's per-section values, flat per section and lane (index 2 * section + lane) and
// padded with inert zeros to whole groups of sections, as the cascade kernel reads them.
struct TiltLanes
{
    // Sections run skewed together: a group's states and pending inputs stay in registers.
    static constexpr int kGroup = 10;
    static constexpr int kWidth = 40;
    alignas (64) double in[kWidth] {};
    alignas (64) double mixState[kWidth] {};
    alignas (64) double twoCoeff[kWidth] {};
    alignas (64) double state[kWidth] {};
};

// Runs count stereo samples, interleaved in io (io[2 i + lane]), through the first `sections`
// sections at fixed coefficients, in place.
void TiltCascade (TiltLanes& k, double* io, int count, int sections) noexcept;
} // namespace orvel
