/*
 * Draws the crossover line, both tone tilts and the low-cut slope, and lets the mouse drag the
 * crossover and low-cut frequencies. Values are read afresh from the parameters, and refresh()
 * repaints only when a displayed one has changed. A press picks one parameter and opens a host
 * gesture, drags write to it, and release closes it; dragParam is non-null exactly while that
 * gesture is open. The low cut is handled as an effective value, held to half the crossover, which
 * drawing and hit testing share so that the handle is grabbed where it is seen.
 */
#include "editor/gui/CrossoverOverlay.h"

#include <cmath>

#include "editor/EditorConstants.h"
#include "engine/PluginProcessor.h"
#include "engine/dsp/TiltEq.h"
#include "toolkit/Palette.h"
#include "toolkit/ui/Analyzer.h"
#include "toolkit/ui/Fonts.h"

namespace orvel::gui
{
namespace
{
// At or below this the low cut is off (the parameter's "off" value is 19).
constexpr float lowCutOffBelow = 19.5f;
// Sits half a hertz under the threshold, so a small rounding error from the trip through the 0 to
// 1 range still reads as off.
constexpr float lowCutOffValue = 19.0f;

float plainOf (const juce::RangedAudioParameter* param, float fallback)
{
    // getValue() is normalised to 0 to 1, so it has to be converted back to hertz or decibels
    // here.
    return param != nullptr ? param->convertFrom0to1 (param->getValue()) : fallback;
}

juce::String hzText (const juce::String& prefix, float hz)
{
    return prefix + juce::String ((int) std::lround (hz)) + " Hz";
}
} // namespace

CrossoverOverlay::CrossoverOverlay (OrvelAudioProcessor& processorToUse)
    : processor (processorToUse),
      xoverParam (processorToUse.apvts.getParameter ("xover")),
      lowCutParam (processorToUse.apvts.getParameter ("lowCut")),
      bodyToneParam (processorToUse.apvts.getParameter ("bodyTone")),
      neckToneParam (processorToUse.apvts.getParameter ("neckTone"))
{
    // The parameters belong to the processor and are only borrowed. The assertion acts in debug
    // builds alone; elsewhere a missing parameter reads as its fallback and cannot be dragged.
    jassert (xoverParam != nullptr && lowCutParam != nullptr && bodyToneParam != nullptr && neckToneParam != nullptr);
    setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    setTitle ("Crossover and Low Cut");
}

CrossoverOverlay::~CrossoverOverlay()
{
    // A host must never be left with an open gesture when the editor closes mid-drag.
    if (dragParam != nullptr)
        dragParam->endChangeGesture();
    dragParam = nullptr;
}

//==============================================================================
float CrossoverOverlay::xForHz (float hz) const
{
    // Snaps to the middle of a pixel. This makes hzForX only an approximate inverse.
    return std::round (norvask::ui::Analyzer::xForFrequency (hz, (float) getWidth())) + 0.5f;
}

float CrossoverOverlay::hzForX (float x, float width) const
{
    const auto u = x / width;
    // Written as a negated test so that NaN, from 0 / 0, lands here along with positions left of
    // the edge.
    if (! (u >= 0.0f))
        return 20.0f;
    return norvask::ui::Analyzer::frequencyForX (x, width);
}

float CrossoverOverlay::crossoverHz() const { return plainOf (xoverParam, 100.0f); }

// Returns the cutoff that is actually shown, or 0 for off. With a stored 40 Hz and a crossover at
// 60 Hz the result is 30; with the crossover at 30 Hz the cap is 15, under the threshold, so the
// result is 0.
float CrossoverOverlay::effectiveLowCut() const
{
    const auto raw = processor.lowCutRaw != nullptr ? processor.lowCutRaw->load (std::memory_order_relaxed) : lowCutOffValue;
    if (! (raw > lowCutOffBelow))
        return 0.0f;
    const auto e = juce::jmin (crossoverHz() * 0.5f, raw);
    return e > lowCutOffBelow ? e : 0.0f;
}

juce::Point<float> CrossoverOverlay::lowCutHandle() const
{
    const auto e = effectiveLowCut();
    if (e <= 0.0f)
        return { 7.0f, lineZ() };
    // 13.5 pixels is the slope's own drop at the cutoff, 45 * log10(2), so the handle rides on the
    // curve.
    return { xForHz (e), lineZ() + 13.5f };
}

float CrossoverOverlay::lowCutY (float hz, float e) const
{
    // 24 dB/oct below the line, drawn at 4.5 pixels per dB.
    return lineZ() + 45.0f * std::log10 (1.0f + std::pow (e / hz, 8.0f));
}

// Hover, press and double-click all use this test, so the tooltip names the parameter a click
// would take. It accepts a box around the handle and, when the low cut is on, the shaded area too.
bool CrossoverOverlay::isOnLowCutHandle (juce::Point<float> p) const
{
    const auto handle = lowCutHandle();
    if (std::abs (p.x - handle.x) <= 14.0f && std::abs (p.y - handle.y) <= 16.0f)
        return true;

    const auto e = effectiveLowCut();
    const auto w = (float) getWidth();
    if (e <= 0.0f || w <= 0.0f)
        return false;

    const auto f = hzForX (p.x, w);
    // At 1.6 times the cutoff the curve is within half a pixel of the line, so nothing visible is
    // left to grab beyond it. The 3 pixels are slack around the edges.
    if (f > 1.6f * e || p.y < lineZ() - 3.0f)
        return false;
    return p.y <= lowCutY (f, e) + 3.0f;
}

void CrossoverOverlay::refresh()
{
    // Uses the effective low cut, so a stored value moving from 40 to 50 Hz under a 60 Hz
    // crossover causes no repaint: both show as 30.
    const auto key = juce::String (crossoverHz(), 2) + "|" + juce::String (effectiveLowCut(), 2) + "|"
                   + juce::String (plainOf (bodyToneParam, 0.0f), 2) + "|" + juce::String (plainOf (neckToneParam, 0.0f), 2);
    if (key == stateKey)
        return;
    stateKey = key;
    repaint();
}

juce::String CrossoverOverlay::getTooltip() { return hoverLowCut ? lowCutTip : crossoverTip; }

//==============================================================================
void CrossoverOverlay::mouseMove (const juce::MouseEvent& e) { hoverLowCut = isOnLowCutHandle (e.position); }

void CrossoverOverlay::mouseExit (const juce::MouseEvent&) { hoverLowCut = false; }

// Snapping also clamps to the parameter's range. Call it with a gesture open on the parameter, as
// mouseDrag does.
void CrossoverOverlay::setPlain (juce::RangedAudioParameter& param, float plain)
{
    const auto& range = param.getNormalisableRange();
    param.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plain)));
}

void CrossoverOverlay::mouseDown (const juce::MouseEvent& e)
{
    // A press that somehow arrives while a drag is open closes that gesture first.
    if (dragParam != nullptr)
        dragParam->endChangeGesture();

    const auto onLowCut = isOnLowCutHandle (e.position);
    dragParam = onLowCut ? lowCutParam : xoverParam;
    if (dragParam == nullptr)
        return;
    dragParam->beginChangeGesture();

    if (e.mods.isAltDown())
    {
        dragParam->setValueNotifyingHost (dragParam->getDefaultValue());
        refresh();
    }

    // Read after a possible Alt reset, so it holds the handle's new place.
    grabX = onLowCut ? lowCutHandle().x : xForHz (crossoverHz());
}

void CrossoverOverlay::mouseDrag (const juce::MouseEvent& e)
{
    // With Alt held, movement is ignored so that it cannot overwrite the reset made on the press.
    if (dragParam == nullptr || e.mods.isAltDown())
        return;

    // Moves the handle by the distance travelled since the press, so grabbing it off centre does
    // not make it jump to the pointer.
    const auto dx = (float) std::lround (e.position.x - e.mouseDownPosition.x);
    const auto f = hzForX (grabX + dx, juce::jmax ((float) getWidth(), 1.0f));

    auto value = f;
    if (dragParam == lowCutParam)
    {
        // The far left of the scale means off. Above that, dragging to 60 Hz under an 80 Hz
        // crossover stores 40, while a 30 Hz crossover leaves only 15, which is stored as off.
        if (f < 20.5f)
            value = lowCutOffValue;
        else
        {
            value = juce::jmin (f, crossoverHz() * 0.5f, 100.0f);
            if (value <= lowCutOffBelow)
                value = lowCutOffValue;
        }
    }

    setPlain (*dragParam, value);
    refresh();
}

void CrossoverOverlay::mouseUp (const juce::MouseEvent&)
{
    if (dragParam != nullptr)
        dragParam->endChangeGesture();
    // Cleared so that neither the next press nor the destructor ends the gesture again.
    dragParam = nullptr;
}

void CrossoverOverlay::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto onLowCut = isOnLowCutHandle (e.position);
    auto* param = onLowCut ? lowCutParam : xoverParam;
    if (param == nullptr)
        return;

    // The second press of a double-click already opened a gesture on this parameter: reset
    // inside it rather than nesting a second one.
    const auto ownGesture = param != dragParam;
    if (ownGesture)
        param->beginChangeGesture();
    param->setValueNotifyingHost (param->getDefaultValue());
    if (ownGesture)
        param->endChangeGesture();
    refresh();

    // The button is still down, so a drag that follows must start from the reset position.
    if (! ownGesture)
        grabX = onLowCut ? lowCutHandle().x : xForHz (crossoverHz());
}

//==============================================================================
void CrossoverOverlay::paint (juce::Graphics& g)
{
    const auto z = lineZ();
    const auto xover = crossoverHz();
    const auto xX = xForHz (xover);
    const auto e = effectiveLowCut();
    const auto lowCutOn = e > 0.0f;

    {
        const juce::Graphics::ScopedSaveState clipState (g);
        // Keeps curves and shading above curveY; the clip ends with this block, before the handles
        // and labels are drawn.
        g.reduceClipRegion (0, 0, getWidth(), juce::roundToInt (curveY));

        // Tone tilts, each over its own band.
        const auto drawTone = [&] (orvel::TiltEq::Band band, float fLo, float fHi, float tone, juce::Colour colour)
        {
            juce::Path curve;
            for (int i = 0; i <= 96; ++i)
            {
                // Equal frequency ratios give even spacing on a logarithmic axis: from 20 to 100
                // Hz the middle point is about 44.7 Hz.
                const auto f = fLo * std::pow (fHi / fLo, (float) i / 96.0f);
                const auto y = z - 4.5f * (float) orvel::TiltEq::response (band, (double) f, tone);
                const auto x = xForHz (f);
                if (i == 0)
                    curve.startNewSubPath (x, y);
                else
                    curve.lineTo (x, y);
            }

            juce::Path dashed;
            const float dashes[] { 5.0f, 4.0f };
            juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
                .createDashedStroke (dashed, curve, dashes, 2);
            // A flat tilt stays visible but faint.
            g.setColour (colour.withAlpha ((juce::uint8) (std::abs (tone) < 0.05f ? 0x52 : 0xe6)));
            g.fillPath (dashed);
        };
        drawTone (orvel::TiltEq::Band::body, 20.0f, xover, plainOf (bodyToneParam, 0.0f), bodyColour);
        drawTone (orvel::TiltEq::Band::neck, xover, 20000.0f, plainOf (neckToneParam, 0.0f), neckColour);

        if (lowCutOn)
        {
            // By four times the cutoff the curve has met the line. The effective cutoff is at most
            // half the crossover, so the area still reaches at least twice the cutoff.
            const auto fEnd = juce::jmin (xover, 4.0f * e);
            // Limits steep parts to just below the clip edge, which hides the flat bottom this
            // creates.
            const auto yOf = [&] (float f) { return juce::jmin (lowCutY (f, e), curveY + 2.0f); };

            juce::Path area;
            area.startNewSubPath (0.0f, z);
            area.lineTo (0.0f, yOf (20.0f));
            for (int i = 0; i <= 64; ++i)
            {
                const auto f = 20.0f * std::pow (fEnd / 20.0f, (float) i / 64.0f);
                area.lineTo (xForHz (f), yOf (f));
            }
            const auto xEnd = xForHz (fEnd);
            area.lineTo (xEnd, z);
            area.closeSubPath();

            g.setColour (juce::Colour (0x526c727c));
            g.fillPath (area);

            const juce::Graphics::ScopedSaveState hatchState (g);
            g.reduceClipRegion (area);
            g.setColour (juce::Colour (0x1abec4cd));
            // Each stroke climbs at 45 degrees from the bottom edge. Starting at -curveY makes the
            // first one reach the top at x = 0, so the left corner is hatched as well.
            for (auto h = -curveY; xEnd > h; h += 6.0f)
                g.drawLine (h, curveY, h + curveY, 0.0f, 1.2f);
        }
    }

    // Crossover line and handle.
    g.setColour (filtColour.withAlpha ((juce::uint8) 0xcc));
    const float lineDashes[] { 3.0f, 3.0f };
    g.drawDashedLine ({ xX, 0.0f, xX, curveY }, lineDashes, 2, 1.3f);

    const juce::Rectangle<float> disc (xX - 5.0f, 5.0f, 10.0f, 10.0f);
    g.setColour (sunken);
    g.fillEllipse (disc);
    g.setColour (filtColour);
    g.drawEllipse (disc, 1.6f);

    // Labels.
    const auto font = norvask::ui::sansFont (9.0f);
    constexpr float tracking = 1.4f;
    g.setFont (font);
    const auto label = [&] (const juce::String& text, juce::Colour colour, juce::Rectangle<float> box)
    {
        g.setColour (colour);
        norvask::ui::drawTracked (g, text, box, juce::Justification::centredLeft, tracking);
    };

    const auto xoverText = hzText ("CROSSOVER ", xover);
    label (xoverText, filtColour, { xX + 9.0f, 4.0f, norvask::ui::trackedWidth (font, xoverText, tracking) + 4.0f, 12.0f });
    const auto bodyWidth = norvask::ui::trackedWidth (font, "BODY", tracking);
    label ("BODY", bodyColour, { xX / 2.0f - bodyWidth / 2.0f, curveY - 18.0f, bodyWidth + 4.0f, 12.0f });
    label ("NECK", neckColour, { xX + 60.0f, curveY - 18.0f, 40.0f, 12.0f });

    // Low-cut handle and its tag.
    const auto handle = lowCutHandle();
    const juce::Rectangle<float> lcDisc (handle.x - 5.0f, handle.y - 5.0f, 10.0f, 10.0f);
    g.setColour (sunken);
    g.fillEllipse (lcDisc);
    g.setColour (juce::Colour (lowCutOn ? 0xffaab1ba : 0xb2aab1ba));
    g.drawEllipse (lcDisc, 1.6f);

    const auto lcText = lowCutOn ? hzText ("LOW CUT ", e) : juce::String ("LOW CUT OFF");
    const auto bw = norvask::ui::trackedWidth (font, lcText, tracking) + 10.0f;
    auto bx = handle.x + 9.0f;
    const auto by = lowCutOn ? handle.y + 3.0f : handle.y - 6.0f;
    // Clear of the crossover line: flip to the handle's left, but only where it fits there. The OFF
    // tag under a low crossover has no room on the left and stays right, over the line.
    if (bx + bw > xX - 6.0f && handle.x - 9.0f - bw >= 0.0f)
        bx = handle.x - 9.0f - bw;

    g.setColour (norvask::display.withAlpha ((juce::uint8) 0xe0));
    g.fillRoundedRectangle (bx, by, bw, 13.0f, 3.0f);
    label (lcText, lowCutOn ? juce::Colour (0xffaab1ba) : norvask::textDim,
           { bx + 5.0f, by, juce::jmax (bw - 5.0f, 0.0f), 13.0f });
}
} // namespace orvel::gui
