#pragma once

namespace orvel
{
// Per-sample linear ramp towards a target, restarted only on an exact change of target.
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int length = 1;
    int remaining = 0;

    void setTarget (float v) noexcept
    {
        if (v == target)
            return;
        target = v;
        remaining = length;
        step = (v - current) / (float) length;
    }

    float next() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    void snap() noexcept
    {
        current = target;
        remaining = 0;
    }

    // Sets both ends at once, nothing left to ramp.
    void snapTo (float v) noexcept
    {
        target = v;
        snap();
    }

    bool isMoving() const noexcept { return remaining > 0; }

    // The next n values into dst: next() while moving, then the value at rest.
    void fill (float* dst, int n) noexcept
    {
        int k = 0;
        for (; k < n && isMoving(); ++k)
            dst[k] = next();
        for (; k < n; ++k)
            dst[k] = current;
    }
};
} // namespace orvel
