#pragma once

#include "Biquad.h"

namespace orvel
{
// A biquad or one-pole filter's response over a block of kLength samples: its outputs are the
// zero-input response to the state at the block's start plus a short convolution of the block's
// inputs. Run that way (BlockResponse-inl.h), the sample-to-sample recursion is paid once per
// block, and the rest runs across time in vectors.
struct BlockResponse
{
    static constexpr int kLength = 8;

    // fromState[s][k]: output k with state variable s at 1, the rest of state and input at 0.
    alignas (64) double fromState[2][kLength] {};
    // fromInput[j][k]: output k for a unit input at sample j, from rest (0 for k < j).
    alignas (64) double fromInput[kLength][kLength] {};
    // The state after the block: stateFromInput[s][j] is state variable s for a unit input at j
    // from rest, stateFromState[s][t] for state variable t at 1 and no input.
    alignas (64) double stateFromInput[2][kLength] {};
    double stateFromState[2][2] {};

    // Transposed direct form II, state (z1, z2), as Biquad::process.
    void setBiquad (const Biquad& f) noexcept
    {
        // Runs the filter over one block from state (z1, z2) with a unit input at `at` (none if
        // negative), keeping the outputs in y and the final state in z1, z2.
        auto run = [&f] (double& z1, double& z2, int at, double* y)
        {
            for (int k = 0; k < kLength; ++k)
            {
                const double x = k == at ? 1.0 : 0.0;
                const double out = f.b0 * x + z1;
                z1 = f.b1 * x - f.a1 * out + z2;
                z2 = f.b2 * x - f.a2 * out;
                y[k] = out;
            }
        };
        for (int t = 0; t < 2; ++t)
        {
            double z1 = t == 0 ? 1.0 : 0.0, z2 = t == 1 ? 1.0 : 0.0;
            run (z1, z2, -1, fromState[t]);
            stateFromState[0][t] = z1;
            stateFromState[1][t] = z2;
        }
        for (int j = 0; j < kLength; ++j)
        {
            double z1 = 0.0, z2 = 0.0;
            run (z1, z2, j, fromInput[j]);
            stateFromInput[0][j] = z1;
            stateFromInput[1][j] = z2;
        }
    }

    // y += (x - y) * coeff, state y.
    void setOnePole (double coeff) noexcept
    {
        auto run = [coeff] (double v, int at, double* y)
        {
            for (int k = 0; k < kLength; ++k)
            {
                v += ((k == at ? 1.0 : 0.0) - v) * coeff;
                y[k] = v;
            }
        };
        run (1.0, -1, fromState[0]);
        stateFromState[0][0] = fromState[0][kLength - 1];
        for (int j = 0; j < kLength; ++j)
        {
            run (0.0, j, fromInput[j]);
            stateFromInput[0][j] = fromInput[j][kLength - 1];
        }
    }
};
} // namespace orvel
