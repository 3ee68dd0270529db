#pragma once

#include "Biquad.h"

namespace orvel
{
// A linear filter's response over a block of kLength samples: its outputs are the zero-input
// response to the state at the block's start plus a short convolution of the block's inputs, and
// its state after the block is likewise a sum of the two. Run that way (BlockResponse-inl.h), the
// sample-to-sample recursion is paid once per block, and the rest runs across time in vectors.
// Filters: a biquad, a one-pole, or a biquad into a one-pole.
struct BlockResponse
{
    static constexpr int kLength = 8;
    static constexpr int kMaxStates = 3;

    // fromState[s][k]: output k with state variable s at 1, the rest of state and input at 0.
    alignas (64) double fromState[kMaxStates][kLength] {};
    // fromInput[j][k]: output k for a unit input at sample j, from rest (0 for k < j).
    alignas (64) double fromInput[kLength][kLength] {};
    // The state after the block: stateFromInput[s][j] is state variable s for a unit input at j
    // from rest, stateFromState[s][t] for state variable t at 1 and no input.
    alignas (64) double stateFromInput[kMaxStates][kLength] {};
    double stateFromState[kMaxStates][kMaxStates] {};

    // One sample of each filter; the block kernels run the same steps for the samples past the
    // last whole block.
    // Transposed direct form II, state (z1, z2), as Biquad::process.
    static double biquadStep (const Biquad& f, double* s, double x) noexcept
    {
        const double y = f.b0 * x + s[0];
        s[0] = f.b1 * x - f.a1 * y + s[1];
        s[1] = f.b2 * x - f.a2 * y;
        return y;
    }
    // v += (x - v) * coeff, state v.
    static double onePoleStep (double coeff, double* s, double x) noexcept
    {
        s[0] += (x - s[0]) * coeff;
        return s[0];
    }
    // The biquad's output into the one-pole: state (z1, z2, v).
    static double cascadeStep (const Biquad& f, double coeff, double* s, double x) noexcept
    {
        return onePoleStep (coeff, s + 2, biquadStep (f, s, x));
    }

    void setBiquad (const Biquad& f) noexcept
    {
        fill (2, [&f] (double* s, double x) { return biquadStep (f, s, x); });
    }
    void setOnePole (double coeff) noexcept
    {
        fill (1, [coeff] (double* s, double x) { return onePoleStep (coeff, s, x); });
    }
    void setCascade (const Biquad& f, double coeff) noexcept
    {
        fill (3, [&f, coeff] (double* s, double x) { return cascadeStep (f, coeff, s, x); });
    }

private:
    // The tables, by running the filter over one block from each unit state and each unit input.
    template <class Step>
    void fill (int states, Step step) noexcept
    {
        auto run = [&] (int unitState, int unitInput, double* y, double* end)
        {
            double s[kMaxStates] {};
            if (unitState >= 0)
                s[unitState] = 1.0;
            for (int k = 0; k < kLength; ++k)
                y[k] = step (s, k == unitInput ? 1.0 : 0.0);
            for (int v = 0; v < kMaxStates; ++v)
                end[v] = s[v];
        };
        double end[kMaxStates];
        for (int t = 0; t < kMaxStates; ++t)
        {
            if (t < states)
                run (t, -1, fromState[t], end);
            for (int v = 0; v < kMaxStates; ++v)
                stateFromState[v][t] = t < states ? end[v] : 0.0;
        }
        for (int j = 0; j < kLength; ++j)
        {
            run (-1, j, fromInput[j], end);
            for (int v = 0; v < kMaxStates; ++v)
                stateFromInput[v][j] = end[v];
        }
    }
};
} // namespace orvel
