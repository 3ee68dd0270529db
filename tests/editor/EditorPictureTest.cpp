// The finished editor rendered with the built-in bass line playing through the processor, kept as PNGs
// for a person to look at; the checks catch a blank or misplaced canvas.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "TestArtefacts.h"
#include "editor/EditorConstants.h"
#include "tools/render/BassLine.h"

using orvel::test::EditorFixture;

namespace
{
// Plays the built-in line from `from` to `to` seconds (preparing the processor at the start).
void play (OrvelAudioProcessor& p, double to, double from = 0.0)
{
    const double rate = 48000.0;
    if (from == 0.0)
    {
        p.setRateAndBufferSizeDetails (rate, 512);
        p.prepareToPlay (rate, 512);
    }
    static const auto line = orvel::render::makeBassLine (rate, 2);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const int total = juce::jmin (line.getNumSamples(), (int) (to * rate));
    for (int pos = (int) (from * rate) / 512 * 512; pos + 512 <= total; pos += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, line, ch, pos, 512);
        p.processBlock (block, midi);
    }
}

// Silence long enough to fill the analyzer's rings with it.
void playSilence (OrvelAudioProcessor& p, double seconds)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + 512 <= (int) (seconds * 48000.0); pos += 512)
    {
        block.clear();
        p.processBlock (block, midi);
    }
}

// Runs the message loop until the IN and OUT meters' timers have taken the peaks the last blocks left.
bool metersTookThePeaks (OrvelAudioProcessor& p)
{
    const auto taken = [&p]
    {
        for (const auto* level : { &p.inputLevel, &p.outputLevel })
            if (level->peakL.load() != 0.0f || level->peakR.load() != 0.0f)
                return false;
        return true;
    };
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    while (! taken())
    {
        if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
            return false;
        orvel::test::pumpMessages();
        juce::Thread::sleep (1);
    }
    return true;
}

juce::Image snapshot (OrvelAudioProcessorEditor& e)
{
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    e.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST_F (EditorFixture, PicturesAtTwoWidthsWithTheBassLinePlaying)
{
    processor.setCurrentProgram (2);
    auto* gritDrive = processor.apvts.getParameter ("gritDrive");
    gritDrive->setValueNotifyingHost (gritDrive->convertTo0to1 (4.0f));
    auto* bodyTone = processor.apvts.getParameter ("bodyTone");
    bodyTone->setValueNotifyingHost (bodyTone->convertTo0to1 (3.0f));
    auto* lowCut = processor.apvts.getParameter ("lowCut");
    lowCut->setValueNotifyingHost (lowCut->convertTo0to1 (35.0f));
    processor.apvts.getParameter ("bypassOmpf")->setValueNotifyingHost (1.0f);

    for (const int width : { 1180, 826 })
    {
        SCOPED_TRACE (width);
        editor->setSize (width, juce::roundToInt (871.0 * width / 1180.0));
        // Play in steps with the message loop running, so meters and columns follow as they would live.
        for (int step = 0; step < 20; ++step)
        {
            play (processor, 0.2 * (step + 1), 0.2 * step);
            ASSERT_TRUE (metersTookThePeaks (processor)) << "step " << step;
        }
        editor->analyzer.timerCallback();
        editor->timerCallback();
        const auto image = snapshot (*editor);
        norvask::test::keepPng (image, "editor-" + juce::String (width));

        const auto s = (float) width / 1180.0f;
        auto at = [&] (float x, float y) { return image.getPixelAt (juce::roundToInt (x * s), juce::roundToInt (y * s)); };
        // The ground is drawn to the last row and column, with no stale or transparent pixels.
        EXPECT_EQ (image.getPixelAt (width - 1, image.getHeight() - 1).getAlpha(), 255);
        EXPECT_EQ (image.getPixelAt (0, image.getHeight() - 1).getAlpha(), 255);
        // The analyzer's well is the display colour, darker than the plate around it.
        EXPECT_LT (at (1080, 140).getBrightness(), at (600, 90).getBrightness());

        // The body trace shows in the well's low end: against the same picture after silence, where
        // the overlay (LOW CUT disc, BODY tone curve) is drawn alike, the line leaves brighter pixels
        // of its own blue (the NECK trace, orange, runs through the same area).
        playSilence (processor, 1.0);
        for (int tick = 0; tick < 60; ++tick)
            editor->analyzer.timerCallback();
        editor->timerCallback();
        const auto quiet = snapshot (*editor);
        const auto quietAt = [&] (float x, float y) { return quiet.getPixelAt (juce::roundToInt (x * s), juce::roundToInt (y * s)); };
        int bodyPixels = 0;
        for (int x = 60; x < 400; x += 2)
            for (int y = 160; y < 285; y += 2)
            {
                const auto playing = at ((float) x, (float) y);
                const bool brighter = playing.getBrightness() > quietAt ((float) x, (float) y).getBrightness() + 0.2f;
                bodyPixels += brighter && playing.getBlue() > playing.getRed() + 40 ? 1 : 0;
            }
        EXPECT_GT (bodyPixels, 40);
    }
}

TEST_F (EditorFixture, StaticLayerCoversEveryPixelAtAnOddScale)
{
    // At 990 wide on a display of scale 2 the layer is 871 * 1.678 = 1461.5 rows high: its last row
    // must be ground, not stale memory or a half-covered blend.
    editor->setSize (990, 731);
    juce::Image screen (juce::Image::ARGB, 1980, 1462, true);
    {
        juce::Graphics g (screen);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        editor->paintEntireComponent (g, true);
    }
    const auto& cache = editor->backgroundCache;
    ASSERT_FALSE (cache.isNull());
    EXPECT_NEAR (editor->cacheScale, 2.0f * 990.0f / 1180.0f, 1e-4f);
    EXPECT_EQ (cache.getHeight(), juce::roundToInt (871.0f * editor->cacheScale));
    for (int x = 0; x < cache.getWidth(); x += 5)
        ASSERT_EQ (cache.getPixelAt (x, cache.getHeight() - 1).getAlpha(), 255) << x;
    norvask::test::keepPng (screen, "editor-990-scale2");
}
