#pragma once
#include <atomic>

namespace norvask
{
// Single-writer ring of band samples; readers take writeIndex and read the samples behind it.
struct AnalyzerRing
{
    static constexpr int size = 32768;
    static constexpr int mask = size - 1;

    float data[size] {};
    std::atomic<int> writeIndex { 0 };

    void push (float v) noexcept
    {
        const int w = writeIndex.load (std::memory_order_relaxed);
        data[w] = v;
        writeIndex.store ((w + 1) & mask, std::memory_order_release);
    }
};
} // namespace norvask
