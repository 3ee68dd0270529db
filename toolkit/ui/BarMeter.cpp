/*
 * Samples a level and a peak reading on a 30 Hz timer, smooths both in dB and paints them as a bar
 * with a peak tick. The atomics are the only link to whoever produces the readings; levelDb and
 * peakDb carry the state from one tick to the next, and paint only reads them.
 */
#include "BarMeter.h"
#include "toolkit/Palette.h"
#include <cmath>

namespace norvask::ui
{
namespace
{
constexpr float scaleDb = 66.0f;
// Shares of the remaining gap covered per tick. From -40 dB a reading of -10 moves the bar to -19;
// from -10 a reading of -40 moves it only to -13.3. These and the peak fall assume the 30 Hz
// timer.
constexpr float riseCoeff = 0.7f;
constexpr float fallCoeff = 0.11f;
constexpr float peakFallPerTick = 11.0f / 30.0f; // 11 dB per second at 30 Hz
} // namespace

BarMeter::BarMeter (std::atomic<float>& levelReading, std::atomic<float>& peakReading)
    : level (levelReading), peak (peakReading)
{
    // Lets mouse events through to whatever lies beneath the meter.
    setInterceptsMouseClicks (false, false);
    startTimerHz (30);
}

BarMeter::~BarMeter() { stopTimer(); }

float BarMeter::toDb (float x) noexcept
{
    return x > 0.0f ? std::max (20.0f * std::log10 (x), -100.0f) : -100.0f;
}

float BarMeter::positionOf (float db) noexcept
{
    // 0 dB sits at 60 / 66, about 0.91 of the width, which leaves the rest for overshoot up to +6.
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / scaleDb);
}

void BarMeter::timerCallback()
{
    const auto readingDb = toDb (level.load());
    levelDb += (readingDb - levelDb) * (readingDb > levelDb ? riseCoeff : fallCoeff);

    // Exchanging with 0 gives the largest peak since the previous tick.
    const auto peakReading = consumePeak ? peak.exchange (0.0f) : peak.load();
    peakDb = std::max (toDb (peakReading), peakDb - peakFallPerTick);

    repaint();
}

void BarMeter::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();

    g.setColour (norvask::display);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 3.0f);

    {
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (1.0f, 1.0f, std::max (W - 2.0f, 0.0f), std::max (H - 2.0f, 0.0f), 2.0f);
        g.reduceClipRegion (clip);

        // The gradient spans the whole width rather than the filled part, so a colour marks a
        // fixed level. Stops are (dB + 60) / 66: here -30, -12, -6 and -1 dB.
        juce::ColourGradient gradient (norvask::tokens::levelLow, 0.0f, 0.0f, norvask::red, W, 0.0f, false);
        gradient.addColour (30.0 / 66.0, juce::Colour (0xff2f9d57));
        gradient.addColour (48.0 / 66.0, norvask::tokens::levelMid);
        gradient.addColour (54.0 / 66.0, norvask::amber);
        gradient.addColour (59.0 / 66.0, norvask::red);
        g.setGradientFill (gradient);
        g.setOpacity (0.92f);
        g.fillRect (1.0f, 1.0f, positionOf (levelDb) * W, H - 2.0f);
        g.setOpacity (1.0f);

        if (getWidth() >= 4)
        {
            g.setColour (juce::Colour (0x80101317));
            for (float x = 3.0f; x == 3.0f || x < W; x += 4.0f)
                g.fillRect (x, 1.0f, 1.4f, H - 2.0f);
        }

        g.setColour (juce::Colour (0xd9101317));
        for (const auto db : { -40.0f, -24.0f, -12.0f, -6.0f })
        {
            const auto x = W * (db + 60.0f) / scaleDb;
            g.drawLine (x, 1.0f, x, H - 1.0f, 1.0f);
        }

        g.setColour (juce::Colour (0x8cff4530));
        g.drawLine (W * 60.0f / scaleDb, 0.0f, W * 60.0f / scaleDb, H, 1.0f);

        if (peakDb > -60.0f)
        {
            g.setColour (peakDb >= 0.0f ? norvask::red : norvask::text);
            const auto p = W * positionOf (peakDb);
            // Centres the 2-pixel tick on the level but keeps it inside the border. At width 660,
            // 0 dB covers 599 to 601 and +6 dB covers 657 to 659.
            const auto x = p < 2.0f ? 1.0f : std::min (p, W - 2.0f) - 1.0f;
            g.fillRect (x, 1.0f, 2.0f, H - 2.0f);
        }
    }

    // Drawn after the clip is lifted, since that clip would cut into the outline.
    g.setColour (juce::Colour (0xff0c0f12));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 2.5f, 1.0f);
}
} // namespace norvask::ui
