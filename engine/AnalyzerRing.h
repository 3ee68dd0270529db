#pragma once
#include <atomic>

namespace norvask
{
// Single-writer ring of band samples; readers take writeIndex and read the samples behind it.
// The samples are relaxed atomics (plain moves on the targets we build for): a reader may still see
// a slot the writer has lapped, but that is a stale sample, not undefined behaviour.
struct AnalyzerRing
{
    static constexpr int size = 32768;
    static constexpr int mask = size - 1;

    std::atomic<float> data[size] {};
    std::atomic<int> writeIndex { 0 };

    void push (float v) noexcept
    {
        const int w = writeIndex.load (std::memory_order_relaxed);
        data[w].store (v, std::memory_order_relaxed);
        writeIndex.store ((w + 1) & mask, std::memory_order_release);
    }

    // The newest `count` samples, oldest first. With count at most half the ring, the writer
    // comes back to them only after size - count more pushes, so no lock is needed.
    void copyLatest (float* dest, int count) const noexcept
    {
        const int start = writeIndex.load (std::memory_order_acquire) - count;
        for (int k = 0; k < count; ++k)
            dest[k] = data[(start + k) & mask].load (std::memory_order_relaxed);
    }
};
} // namespace norvask
