#pragma once
#include <atomic>

namespace norvask
{
// Linear levels published by the audio thread; a meter takes the peaks by exchanging them with 0.
struct StereoLevel
{
    std::atomic<float> rmsL { 0.0f };
    std::atomic<float> rmsR { 0.0f };
    std::atomic<float> peakL { 0.0f };
    std::atomic<float> peakR { 0.0f };

    // Raises a peak as a running maximum; never lowers it.
    static void raisePeak (std::atomic<float>& peak, float v) noexcept
    {
        float old = peak.load (std::memory_order_relaxed);
        while (v > old && ! peak.compare_exchange_weak (old, v))
        {
        }
    }
};
} // namespace norvask
