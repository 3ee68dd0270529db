/*
 * Turns the latest samples of each trace's ring into smoothed dB levels on a timer, then paints
 * them on a logarithmic 20 Hz to 20 kHz axis with the optional curve, nodes and crossover. The
 * timer step writes displays and paint reads them, matched to traces by index. Mouse input runs
 * the same axis mappings backwards and writes to the sliders, which hold the node and crossover
 * positions, so the next paint picks up the change.
 */
#include "Analyzer.h"
#include "toolkit/ui/Fonts.h"
#include <cmath>

namespace norvask::ui
{
namespace
{
constexpr float labelStrip = 14.0f;
constexpr float topDb = 6.0f;
constexpr float spanDb = 84.0f;

// Grid and marker lines round to a whole pixel and then add 0.5, which centres a 1-pixel stroke on
// one pixel row or column instead of blurring it over two.
float nearest (float v) { return std::round (v); } // halves away from zero

float magnitudeToDb (float m)
{
    // Zero and NaN fail the comparison and land on the floor, so no infinity enters the smoothing.
    return m > 0.0f ? std::max (20.0f * std::log10 (m), Analyzer::floorDb) : Analyzer::floorDb;
}

double clampToSlider (const juce::Slider& s, double v)
{
    return juce::jlimit (s.getMinimum(), s.getMaximum(), v);
}
} // namespace

Analyzer::Analyzer (std::function<double()> source)
    : sampleRateSource (std::move (source))
{
    window.resize (fftSize);
    // Hann window: it fades both ends of the block to zero, which limits leakage into distant
    // bins.
    for (int n = 0; n < fftSize; ++n)
        window.set (n, 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) n / (float) (fftSize - 1)));

    // Normalise to a mean of 1, so a full-scale sine on a bin reads about +6 dB.
    float sum = 0.0f;
    for (int n = 0; n < fftSize; ++n)
        sum += window.getUnchecked (n);
    for (int n = 0; n < fftSize; ++n)
        window.set (n, window.getUnchecked (n) * (float) fftSize / sum);

    // The in-place transform needs twice fftSize floats, though only the first half carries
    // samples.
    fftData.assign ((size_t) fftSize * 2, 0.0f);
    startTimerHz (30);
}

Analyzer::~Analyzer() { stopTimer(); }

void Analyzer::addTrace (Trace trace)
{
    // Both vectors must grow together, since timerCallback and paint index displays with the
    // position in traces. Adding to traces directly would leave a trace without levels.
    traces.push_back (std::move (trace));
    displays.emplace_back ((size_t) numBins, floorDb);
}

static_assert (Analyzer::fftSize <= norvask::AnalyzerRing::size / 2, "the writer must not lap a reading");

void Analyzer::timerCallback()
{
    // A trace without a ring is skipped and keeps its levels, which start at floorDb.
    for (size_t i = 0; i < traces.size(); ++i)
    {
        const auto* ring = traces[i].ring;
        if (ring == nullptr)
            continue;

        ring->copyLatest (fftData.data(), fftSize);
        std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

        const int windowed = std::min (window.size(), fftSize);
        for (int k = 0; k < windowed; ++k)
            fftData[(size_t) k] *= window.getUnchecked (k);

        fft.performFrequencyOnlyForwardTransform (fftData.data(), false);

        auto& d = displays[i];
        for (size_t k = 0; k < (size_t) numBins; ++k)
        {
            // With the window's mean at 1, a full-scale sine centred on a bin has magnitude 16384
            // / 2 = 8192. Times 1/4096 that is 2, or +6.02 dB, right at the top of the plot.
            const auto level = magnitudeToDb (fftData[k] * (1.0f / 4096.0f));
            // Rises at once and falls by 28% of the gap per tick: from -20 dB with a new level of
            // -60, the display goes to -31.2, then to about -39.3. The fall speed therefore
            // depends on the timer rate.
            d[k] = level > d[k] ? level : d[k] + (level - d[k]) * 0.28f;
        }
    }
    repaint();
}

float Analyzer::xForFrequency (float hz, float width)
{
    // The axis spans a factor of 1000, so each decade takes a third of the width: 20 Hz is at 0,
    // 200 Hz at width / 3, 20 kHz at width. hz must be positive. The result is not clamped, unlike
    // the inverse below.
    return width * std::log (hz / 20.0f) / std::log (1000.0f);
}

float Analyzer::frequencyForX (float x, float width)
{
    const auto t = juce::jlimit (0.0f, 1.0f, x / width);
    return 20.0f * std::pow (1000.0f, t);
}

float Analyzer::levelY (float db, float plotHeight) const
{
    // +6 dB sits at y = 0 and -78 dB at plotHeight. The clamp lets lines run past the plot edges,
    // where the clip hides them, yet keeps coordinates bounded: floorDb would give 1.38 heights
    // and is held at 1.3.
    return juce::jlimit (-0.3f * plotHeight, 1.3f * plotHeight, plotHeight * (topDb - db) / spanDb);
}

float Analyzer::gainY (float db, float plotHeight) const
{
    // 0 dB is the middle, and the full range reaches 86% of the way to either edge. With range 24
    // and height 200, +24 dB is at y = 14 and +12 dB at y = 57. The lower bound of 1 prevents a
    // division by zero; dragNodeTo inverts this formula and must change with it.
    const auto c = juce::jlimit (-1.0f, 1.0f, db / std::max (curve.rangeDb, 1.0f));
    return plotHeight * 0.5f - 0.86f * (plotHeight * 0.5f) * c;
}

juce::Point<float> Analyzer::nodePoint (const Node& node, float width, float plotHeight) const
{
    // The caller must have checked that freq is set. Without a converter the slider value is taken
    // as Hz or dB directly, and a node without a gain slider stays on the 0 dB line.
    const auto value = (float) node.freq->getValue();
    const auto hz = node.valueToHz ? node.valueToHz (value) : value;
    float db = 0.0f;
    if (node.gain != nullptr)
    {
        const auto g = (float) node.gain->getValue();
        db = node.valueToDb ? node.valueToDb (g) : g;
    }
    return { xForFrequency (hz, width), gainY (db, plotHeight) };
}

void Analyzer::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto P = H - labelStrip;

    g.fillAll (norvask::display);
    g.setFont (monoFont (8.0f));

    static const std::pair<float, const char*> freqGrid[] = {
        { 30.0f, "30" }, { 50.0f, "50" }, { 100.0f, "100" }, { 200.0f, "200" }, { 500.0f, "500" },
        { 1000.0f, "1k" }, { 2000.0f, "2k" }, { 5000.0f, "5k" }, { 10000.0f, "10k" }
    };
    for (const auto& [hz, label] : freqGrid)
    {
        const auto gx = nearest (xForFrequency (hz, W)) + 0.5f;
        g.setColour (juce::Colour (0x8c2e343c));
        g.drawLine (gx, 0.0f, gx, P, 1.0f);
        g.setColour (juce::Colour (0xff4d5663));
        g.drawText (label, juce::Rectangle<float> (gx - 16.0f, P + 2.0f, 32.0f, 10.0f), juce::Justification::centred, false);
    }

    g.setColour (juce::Colour (0x592e343c));
    for (const auto db : { -12.0f, -24.0f, -36.0f, -48.0f, -60.0f })
    {
        const auto gy = nearest (levelY (db, P)) + 0.5f;
        g.drawLine (0.0f, gy, W, gy, 1.0f);
    }

    const juce::Rectangle<int> plotClip (0, 0, getWidth(), (int) P);

    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (plotClip);

        const auto rate = sampleRateSource ? sampleRateSource() : 0.0;
        // Without a source, or with a rate of 0, binHz is 0 and the loop draws no traces. At 48
        // kHz a bin is about 2.93 Hz wide.
        const auto binHz = (float) (rate / fftSize);
        for (size_t i = 0; i < traces.size() && binHz > 0.0f; ++i)
        {
            const auto& trace = traces[i];
            const auto& d = displays[i];
            // A trace whose visible returns false is still drawn, with a grey line and a fainter
            // fill. No callback counts as visible.
            const auto shown = ! trace.visible || trace.visible();

            const int columns = getWidth() >= 3 ? getWidth() : 2;
            // p and q are the fractional bin positions of the previous and current column, capped
            // at the last bin for low sample rates. Starting p at 20 Hz makes column 0
            // interpolate.
            auto p = std::min (20.0f / binHz, (float) (numBins - 1));
            juce::Path path;
            for (int c = 0; c <= columns; ++c)
            {
                const auto t = (float) c / (float) columns;
                const auto q = std::min (20.0f * std::pow (1000.0f, t) / binHz, (float) (numBins - 1));
                const auto lo = (int) std::floor (p);
                const auto hi = (int) std::floor (q);
                float v;
                // At high frequencies a column covers many bins: at 48 kHz and 1000 pixels the
                // last one spans bins 6780 to 6826. Taking their maximum keeps a narrow peak from
                // vanishing between columns. Starting at lo + 1 avoids counting the previous
                // column's bin again.
                if (lo < hi)
                {
                    // The loudest bin between two columns wins.
                    v = d[(size_t) lo + 1];
                    for (int k = lo + 2; k <= hi; ++k)
                        v = std::max (v, d[(size_t) k]);
                }
                else
                {
                    // At low frequencies several columns share one bin, so interpolation avoids
                    // steps. Limiting k keeps k + 1 inside the array; at the last bin the fraction
                    // becomes 1 and yields that bin exactly.
                    const auto k = std::min (hi, numBins - 2);
                    v = d[(size_t) k] + (d[(size_t) k + 1] - d[(size_t) k]) * (q - (float) k);
                }
                const juce::Point<float> pt (t * W, levelY (v, P));
                if (c == 0)
                    path.startNewSubPath (pt);
                else
                    path.lineTo (pt);
                p = q;
            }

            // The fill uses a copy closed along the bottom edge, so the stroked line stays open
            // and gets no border at the sides.
            auto area = path;
            area.lineTo (W, P);
            area.lineTo (0.0f, P);
            area.closeSubPath();
            g.setGradientFill (juce::ColourGradient (trace.colour.withAlpha ((juce::uint8) (shown ? 0x54 : 0x17)), 0.0f, 0.0f,
                                                     trace.colour.withAlpha ((juce::uint8) 0x05), 0.0f, P, false));
            g.fillPath (area);

            g.setColour (shown ? trace.colour : juce::Colour (0x8c5a6472));
            g.strokePath (path, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }
    }

    if (getWidth() >= 2 && curve.gainDb)
    {
        const auto R = curve.rangeDb;
        g.setColour (juce::Colour (0x472e343c));
        for (const auto guide : { R * 0.5f, -R * 0.5f })
        {
            const auto gy = nearest (gainY (guide, P)) + 0.5f;
            g.drawLine (0.0f, gy, W, gy, 1.0f);
        }
        const auto z = nearest (gainY (0.0f, P)) + 0.5f;
        g.setColour (juce::Colour (0xa62e343c));
        g.drawLine (0.0f, z, W, z, 1.0f);

        // One point per two pixels, with at least two segments: a width of 800 gives 401 points,
        // which limits the calls to gainDb.
        const int M = (int) (W / 2.0f) >= 3 ? (int) (W / 2.0f) : 2;
        std::vector<juce::Point<float>> points;
        points.reserve ((size_t) M + 1);
        for (int j = 0; j <= M; ++j)
        {
            const auto t = (float) j / (float) M;
            points.emplace_back ((float) j * W / (float) M, gainY (curve.gainDb (20.0f * std::pow (1000.0f, t)), P));
        }

        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (plotClip);

        juce::Path path;
        path.startNewSubPath (points.front());
        for (size_t j = 1; j < points.size(); ++j)
            path.lineTo (points[j]);

        if (curve.fill)
        {
            // Closing along the 0 dB line instead of the bottom shades boost above it and cut
            // below it.
            auto area = path;
            area.lineTo (W, z);
            area.lineTo (0.0f, z);
            area.closeSubPath();
            g.setGradientFill (juce::ColourGradient (curve.colour.withAlpha ((juce::uint8) 0x29), 0.0f, 0.0f,
                                                     curve.colour.withAlpha ((juce::uint8) 0), 0.0f, P, false));
            g.fillPath (area);
        }

        if (curve.colourAt)
        {
            for (size_t j = 0; j + 1 < points.size(); ++j)
            {
                // A stroked path has a single colour, so each segment is drawn alone in the colour
                // for the frequency at its middle.
                const auto xm = (points[j].x + points[j + 1].x) * 0.5f;
                g.setColour (curve.colourAt (20.0f * std::pow (1000.0f, xm / W)));
                g.drawLine ({ points[j], points[j + 1] }, 2.2f);
            }
        }
        else
        {
            g.setColour (curve.colour);
            g.strokePath (path, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }
    }

    // The curve's clip has ended here, so discs and labels near the plot edge are not cut off by
    // it.
    for (const auto& node : nodes)
    {
        if (node.freq == nullptr)
            continue;
        const auto pt = nodePoint (node, W, P);
        const auto colour = (! node.enabled || node.enabled()) ? node.colour : norvask::curveMain;
        const juce::Rectangle<float> disc (pt.x - 6.0f, pt.y - 6.0f, 12.0f, 12.0f);
        // Filling with the background first hides the curve behind the ring.
        g.setColour (norvask::display);
        g.fillEllipse (disc);
        g.setColour (colour);
        g.drawEllipse (disc, 2.0f);
        if (node.label.isNotEmpty())
        {
            g.setFont (sansFont (9.0f));
            g.drawText (node.label, juce::Rectangle<float> (pt.x - 20.0f, pt.y - 21.0f, 40.0f, 12.0f),
                        juce::Justification::centred, false);
        }
    }

    if (crossover != nullptr)
    {
        // The crossover slider is read as Hz directly; it has no converters like those of a node.
        const auto cx = nearest (xForFrequency ((float) crossover->getValue(), W)) + 0.5f;
        const float dashes[] = { 3.0f, 3.0f };
        g.setColour (juce::Colour (0xbff0a63c));
        g.drawDashedLine ({ cx, 0.0f, cx, P }, dashes, 2, 1.0f);

        g.setColour (norvask::amber);
        juce::Path marks;
        marks.addTriangle (cx - 5.0f, 0.0f, cx + 5.0f, 0.0f, cx, 7.0f);
        marks.addTriangle (cx - 5.0f, P, cx + 5.0f, P, cx, P - 7.0f);
        g.fillPath (marks);
    }
}

void Analyzer::jumpCrossover (float x, float width)
{
    if (crossover == nullptr)
        return;
    // The position is limited to the axis before the exponential, so a drag beyond either side
    // stays at 20 Hz or 20 kHz. The slider's own range is applied after that.
    const auto t = x / std::max (width, 1.0f);
    const auto hz = t < 0.0f ? 20.0f : 20.0f * std::pow (1000.0f, std::min (t, 1.0f));
    crossover->setValue (clampToSlider (*crossover, hz), juce::sendNotificationSync);
}

void Analyzer::mouseDown (const juce::MouseEvent& e)
{
    const auto W = (float) getWidth();
    const auto P = (float) getHeight() - labelStrip;

    dragging = -1;
    // Grab radius in pixels. Each closer hit shrinks it, so the nearest node wins and the first
    // one wins a tie. Disabled nodes can be grabbed too.
    float best = 15.6f;
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (nodes[i].freq == nullptr)
            continue;
        const auto distance = nodePoint (nodes[i], W, P).getDistanceFrom (e.position);
        if (distance < best)
        {
            best = distance;
            dragging = (int) i;
        }
    }

    // A press already moves its target to the pointer. If it hits no node, dragging stays -1 until
    // the next press, so sweeping across a node while moving the crossover does not pick it up.
    if (dragging >= 0)
        dragNodeTo (e.position, W, P);
    else
        jumpCrossover ((float) e.x, W);
}

void Analyzer::mouseDrag (const juce::MouseEvent& e)
{
    const auto W = (float) getWidth();
    if (dragging >= 0)
        dragNodeTo (e.position, W, (float) getHeight() - labelStrip);
    else
        jumpCrossover ((float) e.x, W);
}

void Analyzer::mouseUp (const juce::MouseEvent&) { dragging = -1; }

void Analyzer::dragNodeTo (juce::Point<float> position, float width, float plotHeight)
{
    // This method is public and nodes can be changed by the owner, so the index is checked on each
    // call.
    if (dragging < 0 || dragging >= (int) nodes.size())
        return;
    // This is a reference into nodes, and the slider updates below notify synchronously; a
    // listener must not add or remove nodes during the call.
    auto& node = nodes[(size_t) dragging];

    if (node.freq != nullptr)
    {
        const auto t = position.x / std::max (width, 1.0f);
        const auto hz = t < 0.0f ? 20.0f : 20.0f * std::pow (1000.0f, std::min (t, 1.0f));
        const auto value = node.hzToValue ? node.hzToValue (hz) : hz;
        node.freq->setValue (clampToSlider (*node.freq, value), juce::sendNotificationSync);
    }
    if (node.gain != nullptr)
    {
        // Not limited to the curve's range: only the slider's range applies.
        const auto db = (plotHeight * 0.5f - position.y) / std::max (0.86f * plotHeight * 0.5f, 1.0f)
                        * std::max (curve.rangeDb, 1.0f);
        const auto value = node.dbToValue ? node.dbToValue (db) : db;
        node.gain->setValue (clampToSlider (*node.gain, value), juce::sendNotificationSync);
    }
}
} // namespace norvask::ui
