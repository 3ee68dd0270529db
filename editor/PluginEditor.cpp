/*
 * Builds and runs the plug-in's window. Its widgets sit on one canvas laid out in 1180 x 871 units
 * and scaled to the window's width. They reach the parameters through attachments, or through
 * complete gestures written here for LINK and power. A 24 Hz timer reads the processor back for
 * what no attachment covers, such as dimming, LINK caps, peak texts and CLIP. The still artwork is
 * kept in backgroundCache, which has to be dropped when something paintStatic draws has changed.
 * The constructor creates the cells and the overlay before it sizes the window, because resized
 * dereferences them.
 */
#include "editor/PluginEditor.h"

#include "editor/BuildDate.h"
#include "editor/EditorConstants.h"
#include "editor/ManualLauncher.h"
#include "editor/SwitchLabels.h"
#include "toolkit/Palette.h"
#include "toolkit/surface/Plates.h"
#include "toolkit/surface/Prefs.h"
#include "toolkit/ui/Fonts.h"

using namespace orvel::gui;

namespace
{
constexpr const char* productWord = "Orvel";
constexpr const char* productVersion = JucePlugin_VersionString;
constexpr int tooltipDelayMs = 700;

// Help menu ids.
constexpr int manualId = 90;
// Menu ids must differ from one another and from those of the guide lines in buildHelpMenu (1 to
// 10, 15 and 16). None may be 0, which JUCE returns for a dismissed menu.
constexpr int tooltipsId = 11;
constexpr int defaultSizeId = 0x7FFF0201;
constexpr int saveSizeId = 0x7FFF0202;
constexpr int versionId = 0x7FFF0101;
constexpr int makerId = 0x7FFF0102;

// Starts with a line break because it is appended to a control's own tooltip.
const juce::String valueHint = "\nDrag to adjust, Shift for fine. Double-click to type a value.";

// The reset modifier as the platform's keyboards label it.
#if JUCE_MAC
constexpr const char* resetKey = "Opt";
#else
constexpr const char* resetKey = "Alt";
#endif

// Middle of a bay in whole canvas units: bay 1 starts at 204.67 and is 188.67 wide, so its centre
// is 299; bay 4 gives 1045. resized and paintStatic both use it, which keeps a knob and its
// caption on one axis.
int bayCentre (int i)
{
    return juce::roundToInt (bays[i].getWidth() * 0.5f + bays[i].getX());
}

// One complete host gesture.
void setAsGesture (juce::RangedAudioParameter* p, float plainValue)
{
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    // The host takes 0 to 1, so the plain value, such as a level in dB, first goes through the
    // parameter's own range.
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    p->endChangeGesture();
}
} // namespace

// One flag for all editors in the process. The stored preference is read once, on the first call.
// Later changes come from helpMenuResult, which writes both, and other open editors notice them on
// their next timer pass.
std::atomic<bool>& tooltipsOn()
{
    static std::atomic<bool> flag { norvask::surface::Prefs::getBool (productWord, "tooltips", true) };
    return flag;
}

//==============================================================================
OrvelAudioProcessorEditor::KnobCell::KnobCell (juce::RangedAudioParameter& parameter, juce::Colour colour,
                                               const juce::String& suffix)
    : knob (colour),
      box (knob, suffix, true),
      attachment (parameter, knob, nullptr)
{
    // getDefaultValue is normalised while the slider works in plain units, so the default is
    // converted first. Double-click and Alt-click both return to it.
    knob.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()),
                                    juce::ModifierKeys::altModifier);
    knob.setTitle (parameter.getName (32));
    box.accent = colour;
}

//==============================================================================
OrvelAudioProcessorEditor::OrvelAudioProcessorEditor (OrvelAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      analyzer ([&p] { return p.sampleRate.load(); }),
      ompfFocusSwitch (*p.apvts.getParameter ("ompfFocus"), orvel::switchLabels ("ompfFocus"), bodyColour),
      pumpSyncSwitch (*p.apvts.getParameter ("pumSync"), orvel::switchLabels ("pumSync"), bodyColour),
      squeezeGr (p.squeezeGrDb, bodyColour),
      gritColorSwitch (*p.apvts.getParameter ("gritColor"), orvel::switchLabels ("gritColor"), neckColour),
      crushGr (p.crushGrDb, neckColour),
      bodyToneFader (norvask::curveSc, juce::Array<float>()),
      neckToneFader (norvask::amber, juce::Array<float>()),
      bodyLevelFader (norvask::curveSc),
      neckLevelFader (norvask::amber),
      mixFader (norvask::amber, juce::Array<float>()),
      inRow ("IN", p.inputLevel),
      outRow ("OUT", p.outputLevel)
{
    // 1-2: look-and-feel, then the canvas as the editor's first child.
    setLookAndFeel (&laf);
    canvas.setVisible (true);
    addChildComponent (canvas);
    // An opaque canvas is painted without its parent behind it, so paintCanvas has to cover the
    // whole area itself.
    canvas.setOpaque (true);
    canvas.onPaint = [this] (juce::Graphics& g) { paintCanvas (g); };

    // 3: top bar and its actions.
    showOnCanvas (topBar);
    topBar.onPrev = [this] {
        const auto n = processorRef.getNumPrograms();
        // Adding n first keeps the left side of % from going negative: with 5 programs, program 0
        // steps back to (0 + 5 - 1) % 5 = 4. There has to be at least one program.
        processorRef.setCurrentProgram ((processorRef.getCurrentProgram() + n - 1) % n);
        updateTopBar();
    };
    topBar.onNext = [this] {
        const auto n = processorRef.getNumPrograms();
        processorRef.setCurrentProgram ((processorRef.getCurrentProgram() + 1) % n);
        updateTopBar();
    };
    topBar.onPresetMenu = [this] { showPresetMenu(); };
    topBar.onHelp = [this] { showHelpMenu(); };
    topBar.onCompare = [this] (int slot) { compare (slot); };
    topBar.onPower = [this] (bool on) { setPower (on); };

    // 4-5: the two band traces; a band is hidden by its own mute or by the other band's solo.
    auto bandVisible = [this] (const char* ownMute, const char* otherSolo) {
        // The returned check keeps bare pointers to the ids, so bandVisible must be given literals
        // or other text that outlives the analyzer. It reads the parameters afresh on each call,
        // so a change of mute or solo needs no notification.
        return [this, ownMute, otherSolo] {
            if (rawValue (ownMute) > 0.5f)
                return false;
            return rawValue (otherSolo) <= 0.5f;
        };
    };
    analyzer.addTrace ({ &processorRef.bodyRing, bodyColour, bandVisible ("bodyMute", "neckSolo") });
    analyzer.addTrace ({ &processorRef.neckRing, neckColour, bandVisible ("neckMute", "bodySolo") });
    analyzer.setInterceptsMouseClicks (false, false);
    showOnCanvas (analyzer);

    // 6: the overlay lies above the analyzer and takes the mouse there.
    overlay = std::make_unique<orvel::gui::CrossoverOverlay> (processorRef);
    showOnCanvas (*overlay);

    // 7-8: knob cells, then the segmented switches and GR columns.
    auto makeCell = [this] (const char* id, juce::Colour colour, const char* suffix) {
        // The parameter is dereferenced unchecked, so an id passed to makeCell has to exist in the
        // processor's layout.
        auto cell = std::make_unique<KnobCell> (*param (id), colour, suffix);
        openGestures.track (cell->knob, param (id));
        return cell;
    };
    squeezeCell = makeCell ("squeeze", bodyColour, "");
    ompfCell = makeCell ("ompf", bodyColour, "");
    pumpCell = makeCell ("pum", bodyColour, "%");
    crushInCell = makeCell ("crushIn", neckColour, "");
    crushOutCell = makeCell ("crushOut", neckColour, "");
    gritDriveCell = makeCell ("gritDrive", neckColour, "");

    for (auto* cell : { squeezeCell.get(), ompfCell.get(), pumpCell.get(), crushInCell.get(), crushOutCell.get(),
                        gritDriveCell.get() })
    {
        showOnCanvas (cell->knob);
        showOnCanvas (cell->box);
    }
    showOnCanvas (ompfFocusSwitch);
    showOnCanvas (pumpSyncSwitch);
    showOnCanvas (gritColorSwitch);
    showOnCanvas (squeezeGr);
    showOnCanvas (crushGr);

    // 9: parameter toggles, one complete gesture per click through their attachments.
    const std::pair<juce::Button*, const char*> toggles[] {
        { &monoButton, "bodyMono" },     { &bodyMuteButton, "bodyMute" }, { &bodySoloButton, "bodySolo" },
        { &neckMuteButton, "neckMute" }, { &neckSoloButton, "neckSolo" },
    };
    for (auto [button, id] : toggles)
    {
        // The attachment writes the toggle state the button has after the click, so the button
        // must flip itself.
        button->setClickingTogglesState (true);
        showOnCanvas (*button);
        buttonAttachments.push_back (std::make_unique<juce::ButtonParameterAttachment> (*param (id), *button));
    }

    // 10: LINK buttons mirror "link"; only their click handler changes it.
    for (auto* button : { &bodyLinkButton, &neckLinkButton })
    {
        // These must not flip themselves: linkClicked reads the parameter to decide the direction,
        // and syncLinkButtons then sets both buttons from the result.
        button->setClickingTogglesState (false);
        button->setToggleState (processorRef.linkRaw->load() > 0.5f, juce::dontSendNotification);
        button->onClick = [this] { linkClicked(); };
        showOnCanvas (*button);
    }

    // 11-13: level, mix and tone sliders with their boxes.
    bindSlider (bodyLevelFader, bodyLevelBox, "bodyLevel", true);
    bindSlider (neckLevelFader, neckLevelBox, "neckLevel", true);
    bindSlider (mixFader, mixBox, "mix", true);
    bodyLevelFader.centreZero = true;
    bodyLevelFader.repaint();
    neckLevelFader.centreZero = true;
    neckLevelFader.repaint();
    bodyLevelBox.accent = bodyColour;
    neckLevelBox.accent = neckColour;
    // The tone faders reset to 0 whatever the default of their parameter is, hence false.
    bindSlider (bodyToneFader, bodyToneBox, "bodyTone", false);
    bindSlider (neckToneFader, neckToneBox, "neckTone", false);
    bodyToneBox.accent = bodyColour;
    neckToneBox.accent = neckColour;

    // 14: IN and OUT rows.
    for (auto [row, id] : { std::pair<norvask::surface::InOutPanel::Row*, const char*> { &inRow, "inputTrim" },
                            std::pair<norvask::surface::InOutPanel::Row*, const char*> { &outRow, "master" } })
    {
        showOnCanvas (row->fader);
        showOnCanvas (row->valueBox);
        showOnCanvas (row->meterL);
        showOnCanvas (row->meterR);
        row->attach (processorRef.apvts, id);
        if (auto* rowParam = param (id))
            row->fader.setTitle (rowParam->getName (32));
        openGestures.track (row->fader, param (id));
    }

    // 15-16.
    mixBox.alignRight = true;
    mixBox.repaint();
    clipButton.setToggleState (false, juce::dontSendNotification);
    clipButton.onClick = [this] { clipClicked(); };
    showOnCanvas (clipButton);

    // 17: module switches start opposite to their modules, so the first timer pass applies every dimming.
    const std::vector<juce::Component*> dependents[5] {
        { &squeezeCell->knob, &squeezeCell->box, &squeezeGr },
        { &ompfCell->knob, &ompfCell->box, &ompfFocusSwitch },
        { &pumpCell->knob, &pumpCell->box, &pumpSyncSwitch },
        { &crushInCell->knob, &crushInCell->box, &crushOutCell->knob, &crushOutCell->box, &crushGr },
        { &gritDriveCell->knob, &gritDriveCell->box, &gritColorSwitch },
    };
    // The index has to mean the same module in bayBypass, bayNames, bays and dependents: 0 is
    // SQUEEZE, 4 is GRIT. The dependents are plain pointers, some of them into the cells, so a
    // cell must not be replaced while the timer runs.
    for (int i = 0; i < 5; ++i)
    {
        auto& sw = switches[i];
        sw.paramId = bayBypass[i];
        sw.dependents = dependents[i];
        showOnCanvas (sw.led);
        sw.attachment.reset();
        // The LED button carries the bypass value itself, so its toggle state is true when the
        // module is off.
        if (auto* bypass = param (sw.paramId))
            sw.attachment = std::make_unique<juce::ButtonParameterAttachment> (*bypass, sw.led);
        sw.led.setTitle (juce::String (bayNames[i]) + " on/off");
        // For a running module the parameter reads 0, so bypassed starts as true; timerCallback
        // then finds false, sees a change and sets the dependents to full opacity. A module that
        // is already bypassed starts as false and is dimmed to 0.4 in the same way.
        sw.bypassed = ! (param (sw.paramId) != nullptr && rawValue (sw.paramId) > 0.5f);
    }

    // 18: keyboard focus stays with the host.
    for (auto* child : canvas.getChildren())
        child->setWantsKeyboardFocus (false);

    // 19-20.
    updateTopBar();
    applyTooltipTexts();
    if (tooltipsOn().load())
        createTooltipWindow();

    // 21: size; this runs resized.
    sendLookAndFeelChange();
    // What resized touches must exist by now, above all the overlay and the cells behind their
    // unique_ptr.
    windowSize.initialise (processorRef.editorWidth.load());

    // 22.
    timerCallback();
    // The direct call above brings dimming, LINK caps and peak texts up to date without waiting
    // for the first tick; from here on the pass repeats about every 42 ms.
    startTimerHz (24);
}

OrvelAudioProcessorEditor::~OrvelAudioProcessorEditor()
{
    // Before any attachment goes, so the host never keeps a gesture open.
    openGestures.closeAll();
    // laf is a member and is destroyed before the Component base class, so the editor has to let
    // go of it while it still exists.
    setLookAndFeel (nullptr);
}

//==============================================================================
juce::RangedAudioParameter* OrvelAudioProcessorEditor::param (const char* id) const
{
    return processorRef.apvts.getParameter (id);
}

// Gives the plain value, not the 0 to 1 one. An unknown id reads as 0, which the callers take as
// off: not muted, not soloed, not bypassed.
float OrvelAudioProcessorEditor::rawValue (const char* id) const
{
    if (auto* v = processorRef.apvts.getRawParameterValue (id))
        return v->load();
    return 0.0f;
}

// Children are stacked in the order they are added, so the order of these calls matters where two
// overlap: the overlay has to come after the analyzer or it would be covered.
void OrvelAudioProcessorEditor::showOnCanvas (juce::Component& c)
{
    c.setVisible (true);
    canvas.addChildComponent (c);
}

// Shows a slider with its value box, then ties the slider to a parameter. With an unknown id both
// stay visible but unbound. defaultReturn chooses what a reset gives: the parameter's default, or
// 0.
void OrvelAudioProcessorEditor::bindSlider (juce::Slider& slider, juce::Component& box, const char* id,
                                            bool defaultReturn)
{
    showOnCanvas (slider);
    showOnCanvas (box);
    auto* p = param (id);
    if (p == nullptr)
        return;
    sliderAttachments.push_back (std::make_unique<juce::SliderParameterAttachment> (*p, slider, nullptr));
    const auto returnValue = defaultReturn ? (double) p->convertFrom0to1 (p->getDefaultValue()) : 0.0;
    // Has to follow the attachment, which sets the parameter's default as its own double-click
    // value and would overwrite the one chosen here.
    slider.setDoubleClickReturnValue (true, returnValue, juce::ModifierKeys::altModifier);
    slider.setTitle (p->getName (32));
    openGestures.track (slider, p);
}

void OrvelAudioProcessorEditor::createTooltipWindow()
{
    // The parent is the editor and not the canvas, so tips stay inside the plug-in's window but
    // are not scaled by the canvas transform.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, tooltipDelayMs);
}

//==============================================================================
int OrvelAudioProcessorEditor::getControlParameterIndex (juce::Component& c)
{
    // Finds the parameter for a component by comparing addresses in three tables that share no
    // widget, so at most one id matches. A null cell or overlay can't match, and -1 tells the host
    // that no parameter belongs to the component.
    const char* id = nullptr;
    const std::pair<KnobCell*, const char*> cells[] {
        { squeezeCell.get(), "squeeze" },   { ompfCell.get(), "ompf" },         { pumpCell.get(), "pum" },
        { crushInCell.get(), "crushIn" },   { crushOutCell.get(), "crushOut" }, { gritDriveCell.get(), "gritDrive" },
    };
    for (auto [cell, cellId] : cells)
        if (cell != nullptr && (&c == &cell->knob || &c == &cell->box))
            id = cellId;

    // A widget without a separate value box names itself twice. The two LINK buttons share one
    // entry because they drive one parameter.
    const std::tuple<juce::Component*, juce::Component*, const char*> pairs[] {
        { &bodyLevelFader, &bodyLevelBox, "bodyLevel" },
        { &neckLevelFader, &neckLevelBox, "neckLevel" },
        { &inRow.fader, &inRow.valueBox, "inputTrim" },
        { &outRow.fader, &outRow.valueBox, "master" },
        { &mixFader, &mixBox, "mix" },
        { overlay.get(), overlay.get(), "xover" },
        { &bodyToneFader, &bodyToneBox, "bodyTone" },
        { &neckToneFader, &neckToneBox, "neckTone" },
        { &ompfFocusSwitch, &ompfFocusSwitch, "ompfFocus" },
        { &pumpSyncSwitch, &pumpSyncSwitch, "pumSync" },
        { &gritColorSwitch, &gritColorSwitch, "gritColor" },
        { &monoButton, &monoButton, "bodyMono" },
        { &bodyMuteButton, &bodyMuteButton, "bodyMute" },
        { &bodySoloButton, &bodySoloButton, "bodySolo" },
        { &neckMuteButton, &neckMuteButton, "neckMute" },
        { &neckSoloButton, &neckSoloButton, "neckSolo" },
        { &bodyLinkButton, &neckLinkButton, "link" },
    };
    for (auto [a, b, pairId] : pairs)
        if (&c == a || &c == b)
            id = pairId;

    for (auto& sw : switches)
        if (&c == &sw.led)
            id = sw.paramId;

    if (id != nullptr)
        if (auto* p = param (id))
            return p->getParameterIndex();
    return -1;
}

//==============================================================================
void OrvelAudioProcessorEditor::resized()
{
    // The positions below stay in a fixed 1180 x 871 space, and only this transform fits them to
    // the window. At a width of 1475 the factor is 1.25, so a knob of 100 units is drawn 125
    // pixels wide.
    const auto s = (float) getWidth() / 1180.0f;
    canvas.setTransform (juce::AffineTransform::scale (s));
    canvas.setBounds (0, 0, 1180, 871);

    // Until windowSize has applied a size, a call to resized leaves the width stored in the
    // processor alone, so early layout passes can't overwrite it.
    if (windowSize.sizeApplied)
        processorRef.editorWidth.exchange (windowSize.widthToRemember());

    topBar.setBounds (0, 0, 1180, 56);
    // The rectangles set in this method are only stored here; paintStatic draws the plates from
    // them, so a layout has to come before the first paint.
    displayRect = { 16, 72, 1148, 240 };
    wellRect = { 32, 120, 1116, 176 };
    analyzer.setBounds (46, 150, 1060, 140);
    // Same left edge and width as the analyzer, so an x position means the same in both.
    overlay->setBounds (46, 150, 1060, 126);
    bodyRect = { 16, 328, 566, 360 };
    neckRect = { 598, 328, 566, 360 };
    monoButton.setBounds (370, 338, 76, 21);
    bodyMuteButton.setBounds (454, 338, 52, 21);
    bodySoloButton.setBounds (514, 338, 52, 21);
    neckMuteButton.setBounds (1036, 338, 52, 21);
    neckSoloButton.setBounds (1096, 338, 52, 21);
    // Centres the 18-unit LED 16 units inside the bay's right edge: for SQUEEZE, 204.67 - 16
    // rounds to 189, so the LED spans 180 to 198.
    for (int i = 0; i < 5; ++i)
        switches[i].led.setBounds (juce::roundToInt ((bays[i].getX() + bays[i].getWidth()) - 16.0f) - 9, 375, 18, 18);

    const auto c1 = bayCentre (1), c2 = bayCentre (2), c4 = bayCentre (4);
    // A knob is 100 wide and its box 72, so a shared centre needs knobX = centre - 50 and boxX =
    // centre - 36. The literal positions keep to this as well: 76 and 90 both put SQUEEZE on 126.
    auto placeCell = [] (KnobCell& cell, int knobX, int boxX) {
        cell.knob.setBounds (knobX, 418, 100, 100);
        cell.box.setBounds (boxX, 524, 72, 22);
    };
    placeCell (*squeezeCell, 76, 90);
    placeCell (*ompfCell, c1 - 50, c1 - 36);
    placeCell (*pumpCell, c2 - 50, c2 - 36);
    placeCell (*crushInCell, 669, 683);
    placeCell (*crushOutCell, 787, 801);
    placeCell (*gritDriveCell, c4 - 50, c4 - 36);
    ompfFocusSwitch.setBounds (c1 - 52, 560, 104, 22);
    pumpSyncSwitch.setBounds (c2 - 66, 560, 132, 22);
    gritColorSwitch.setBounds (c4 - 84, 560, 168, 22);
    squeezeGr.setBounds (37, 424, 48, 119);
    crushGr.setBounds (630, 424, 48, 119);
    bodyToneFader.setBounds (162, 616, 278, 34);
    bodyToneBox.setBounds (494, 617, 72, 22);
    neckToneFader.setBounds (744, 616, 278, 34);
    neckToneBox.setBounds (1076, 617, 72, 22);
    bodyLevelFader.setBounds (162, 656, 278, 34);
    bodyLevelBox.setBounds (494, 657, 72, 22);
    neckLevelFader.setBounds (744, 656, 278, 34);
    neckLevelBox.setBounds (1076, 657, 72, 22);
    bodyLinkButton.setBounds (102, 658, 58, 21);
    neckLinkButton.setBounds (684, 658, 58, 21);
    bottomRect = { 16, 704, 1148, 151 };
    mixFader.setBounds (95, 788, 200, 34);
    mixBox.setBounds (313, 789, 72, 22);
    // The row labels and peak texts are drawn 4 units below these values, at 770 and 814, by
    // literals in paintStatic, paintCanvas and timerCallback. Moving a row means changing all of
    // them.
    for (auto [row, y] : { std::pair<norvask::surface::InOutPanel::Row*, int> { &inRow, 766 },
                           std::pair<norvask::surface::InOutPanel::Row*, int> { &outRow, 810 } })
    {
        row->fader.setBounds (520, y, 220, 34);
        row->valueBox.setBounds (748, y + 1, 72, 22);
        row->meterL.setBounds (868, y + 3, 199, 8);
        row->meterR.setBounds (868, y + 13, 199, 8);
    }
    clipButton.setBounds (1104, 716, 44, 17);

    // Needed although paintCanvas compares scales: on a display scaled 1:1, a width change of 10
    // pixels moves the factor by 0.0085, which is under its tolerance of 0.01, and the old image
    // would be stretched.
    backgroundCache = {};
}

//==============================================================================
void OrvelAudioProcessorEditor::timerCallback()
{
    // 1: follow the process-wide tooltip switch.
    const auto tipsOn = tooltipsOn().load();
    // The flag may have been changed from another editor. Testing it together with the pointer
    // means that a settled state does nothing.
    if (tipsOn && tooltipWindow == nullptr)
        createTooltipWindow();
    else if (! tipsOn && tooltipWindow != nullptr)
        tooltipWindow.reset();

    // 2: preset chosen behind the editor's back.
    if (processorRef.getCurrentProgram() != lastProgram)
        updateTopBar();

    // 3: power follows "bypass" without calling back.
    const auto on = rawValue ("bypass") < 0.5f;
    // Sent without notification, since the button would otherwise call setPower and write a second
    // gesture for a change that the host itself made.
    if (topBar.powerButton.getToggleState() != on)
        topBar.powerButton.setToggleState (on, juce::dontSendNotification);

    // 4: module dimming.
    bool anySwitchChanged = false;
    for (auto& sw : switches)
    {
        // A missing bypass parameter counts as a running module, as it does in the constructor.
        const auto bypassed = param (sw.paramId) != nullptr && rawValue (sw.paramId) > 0.5f;
        if (bypassed == sw.bypassed)
            continue;
        sw.bypassed = bypassed;
        anySwitchChanged = true;
        const auto alpha = bypassed ? 0.4f : 1.0f;
        for (auto* c : sw.dependents)
            if (c->getAlpha() != alpha)
                c->setAlpha (alpha);
    }
    if (anySwitchChanged)
    {
        // The bay names are painted into the cached background at their dimmed strength, so the
        // alpha of the widgets is not enough and the image has to be rebuilt. One rebuild serves
        // all switches that changed in this pass.
        backgroundCache = {};
        canvas.repaint();
    }

    // 5: LINK buttons.
    syncLinkButtons();

    // 6: where the bands really sit while LINK shifts them.
    const auto linkOn = processorRef.linkRaw->load() > 0.5f;
    const auto b = processorRef.bodyLevelRaw->load();
    const auto n = processorRef.neckLevelRaw->load();
    auto effBody = b, effNeck = n;
    if (processorRef.linkRaw->load() > 0.5f)
    {
        const auto linked = linkedLevels (b, n);
        effBody = linked.body;
        effNeck = linked.neck;
    }
    for (auto [fader, eff] : { std::pair<orvel::gui::BandFader*, float> { &bodyLevelFader, effBody },
                               std::pair<orvel::gui::BandFader*, float> { &neckLevelFader, effNeck } })
    {
        // With LINK on, a fader at -3 dB whose band sits at -5 dB is 2 dB off and gets a cap; 0.05
        // dB or less shows none. Testing linkOn matters because a fader can lag behind its
        // parameter for a moment, and that must not flash a cap while LINK is off.
        const auto show = linkOn && std::abs (eff - (float) fader->getValue()) > 0.05f;
        // Repaints only when the cap appears, vanishes or moves by more than 0.01 dB, as this test
        // runs 24 times a second.
        if (show != fader->showCap || std::abs (eff - fader->capLevel) > 0.01f)
        {
            fader->capLevel = eff;
            fader->showCap = show;
            fader->repaint();
        }
    }

    // 7.
    overlay->refresh();

    // 8: peak texts repaint only their own boxes.
    for (auto [row, y] : { std::pair<norvask::surface::InOutPanel::Row*, int> { &inRow, 770 },
                           std::pair<norvask::surface::InOutPanel::Row*, int> { &outRow, 814 } })
    {
        const auto text = row->getPeakReading();
        if (text != row->peakText)
        {
            row->peakText = text;
            // The area must match the box in which paintCanvas draws this text, or old digits
            // would remain on screen.
            canvas.repaint (juce::Rectangle<int> (1067, y, 81, 16).getIntersection (canvas.getLocalBounds()));
        }
    }

    // 9: CLIP latches until clicked.
    const auto outPeak = juce::jmax (outRow.meterL.peakDb, outRow.meterR.peakDb);
    // The louder channel decides, and exactly 0 dB already counts. The latch keeps the button lit
    // after the peak has fallen. clipClicked clears it, but while a meter still reads 0 dB or more
    // the next pass lights it again.
    if (outPeak >= 0.0f && ! clipLatched)
    {
        clipLatched = true;
        clipButton.setToggleState (true, juce::dontSendNotification);
    }
}

// Feeds the processor's own formula with the anchors it holds, so the caps drawn by the timer and
// the levels written by linkClicked come from the same calculation.
OrvelAudioProcessor::BandLevels OrvelAudioProcessorEditor::linkedLevels (float bodyDb, float neckDb) const
{
    return OrvelAudioProcessor::linkedLevels (bodyDb, neckDb, processorRef.linkAnchorBody.load(),
                                              processorRef.linkAnchorNeck.load());
}

// Both buttons are set from the parameter, so they can't drift apart. linkClicked calls this to
// show a click at once, while a change by automation appears on the next timer pass.
void OrvelAudioProcessorEditor::syncLinkButtons()
{
    const auto on = processorRef.linkRaw->load() > 0.5f;
    for (auto* button : { &bodyLinkButton, &neckLinkButton })
        if (button->getToggleState() != on)
            button->setToggleState (on, juce::dontSendNotification);
}

// Turning LINK off here writes the shifted levels into the two level parameters, so the faders
// move to where the bands sat. Turning it on changes the link parameter alone. A host that
// switches LINK off by itself does not pass through this method, and the levels are then not
// written.
void OrvelAudioProcessorEditor::linkClicked()
{
    if (processorRef.linkRaw->load() > 0.5f)
    {
        // Both results are worked out before the first write, because each depends on both levels:
        // a new body level would otherwise feed into the neck result.
        const auto linked = linkedLevels (processorRef.bodyLevelRaw->load(), processorRef.neckLevelRaw->load());
        // LINK off first, so the level writes below are not shifted again by the other band.
        setAsGesture (param ("link"), 0.0f);
        setAsGesture (param ("bodyLevel"), linked.body);
        setAsGesture (param ("neckLevel"), linked.neck);
    }
    else
    {
        setAsGesture (param ("link"), 1.0f);
    }
    syncLinkButtons();
}

void OrvelAudioProcessorEditor::clipClicked()
{
    clipLatched = false;
    clipButton.setToggleState (false, juce::dontSendNotification);
}

//==============================================================================
void OrvelAudioProcessorEditor::updateTopBar()
{
    // Remembering the program here stops timerCallback from calling this again on its next pass.
    lastProgram = processorRef.getCurrentProgram();
    const auto name = processorRef.getProgramName (lastProgram);
    if (topBar.presetButton.getButtonText() != name)
        topBar.presetButton.setButtonText (name);
    topBar.aButton.setToggleState (processorRef.abSlot == 0, juce::dontSendNotification);
    topBar.bButton.setToggleState (processorRef.abSlot == 1, juce::dontSendNotification);
}

juce::PopupMenu OrvelAudioProcessorEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    // Ids start at 1 because 0 means that the menu was dismissed: program 0 gets id 1, and
    // presetMenuResult takes the 1 off again.
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        menu.addItem (i + 1, processorRef.getProgramName (i), true, i == processorRef.getCurrentProgram());
    return menu;
}

void OrvelAudioProcessorEditor::presetMenuResult (int result)
{
    if (result <= 0)
        return;
    processorRef.setCurrentProgram (result - 1);
    updateTopBar();
}

// Opens the menu without blocking the message thread. The choice reaches the given member function
// later, as 0 when the menu was dismissed.
void OrvelAudioProcessorEditor::showMenu (juce::PopupMenu menu, juce::Component& target,
                                          void (OrvelAudioProcessorEditor::*onResult) (int))
{
    // The result may arrive after the editor has closed; then it is dropped.
    juce::Component::SafePointer<OrvelAudioProcessorEditor> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), [safe, onResult] (int result) {
        if (safe != nullptr)
            (safe.getComponent()->*onResult) (result);
    });
}

void OrvelAudioProcessorEditor::showPresetMenu()
{
    showMenu (buildPresetMenu(), topBar.presetButton, &OrvelAudioProcessorEditor::presetMenuResult);
}

// Swaps between two settings. If B has no snapshot yet, the first press of B stores A and leaves
// the current setting in place, so B starts out equal to A; going back stores B and applies A.
// Pressing the slot already in use only refreshes the top bar.
void OrvelAudioProcessorEditor::compare (int slot)
{
    const auto target = slot > 0 ? 1 : 0;
    if (processorRef.abSlot != target)
    {
        // Has to run before abSlot changes, or the current setting would be stored over the
        // snapshot that is about to be applied.
        processorRef.abState[processorRef.abSlot] = processorRef.stateWithExtras();
        processorRef.abSlot = target;
        // A copy, so the stored snapshot stays as it was while the user edits the applied setting.
        if (processorRef.abState[target].isValid())
            processorRef.applyState (processorRef.abState[target].createCopy());
    }
    updateTopBar();
}

void OrvelAudioProcessorEditor::setPower (bool on)
{
    // By id, not through getBypassParameter: in LV2 the processor reports none to the host, and the
    // button must still switch power there.
    auto* p = param ("bypass");
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    // The parameter is the reverse of the button: power on writes 0. Both values are already
    // normalised, so nothing is converted.
    p->setValueNotifyingHost (on ? 0.0f : 1.0f);
    p->endChangeGesture();
}

//==============================================================================
juce::PopupMenu OrvelAudioProcessorEditor::buildHelpMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader (juce::String (productWord) + " " + productVersion + juce::String::fromUTF8 (" \xe2\x80\x94 ")
                           + "Bass Enhancer & Shaper");
    menu.addItem (manualId, "User manual (PDF)", true, false);
    menu.addSeparator();

    // These lines are added disabled below, so they can be read but not chosen. Their ids never
    // reach helpMenuResult and only have to be non-zero.
    const std::pair<int, juce::String> guide[] {
        { 1, "BODY works below the crossover, NECK above it. Drag the line on the display to move it" },
        { 2, "SQUEEZE: one-knob VCA compressor that holds the low end" },
        { 3, "OMPF: harmonics above the note - weight without mud" },
        { 4, "PUMP: rhythmic ducking synced to the DAW tempo" },
        { 5, "CRUSH: FET compressor - INPUT drives, OUTPUT restores" },
        { 6, "GRIT: TAPE / TUBE / DRIVE saturation (level-compensated)" },
        { 15, "LOW CUT: drag the grey handle on the display to clean up rumble (24 dB/oct)" },
        { 16, "TONE: tilt each band in a straight line. BODY: DEEP / PUNCH. NECK: GROWL / CLANK" },
        { 7, "MONO: BODY in mono. MIX: latency-aligned dry / processed blend" },
        { 8, "LINK: either band fader moves both bands, also under automation" },
        { 9, "The LED on each module switches it on and off" },
        { 10, juce::String ("Double-click or ") + resetKey
                  + "-click a control to reset it. Shift-drag for fine. Double-click a value to type it" },
    };
    for (const auto& [id, text] : guide)
        menu.addItem (id, text, false, false);
    menu.addSeparator();

    menu.addItem (tooltipsId, "Show tooltips", true, tooltipsOn().load());

    juce::PopupMenu sizeMenu;
    // Both size ticks compare with the current width, so each shows whether choosing that entry
    // would change anything. A saved default of 0 or less is never ticked.
    const auto width = getWidth();
    sizeMenu.addItem (defaultSizeId, "Default size", true, width == windowSize.defaultWidth());
    sizeMenu.addItem (saveSizeId, "Save current size as default", true,
                      windowSize.savedDefaultWidth > 0 && windowSize.savedDefaultWidth == width);
    menu.addSubMenu ("Window size", sizeMenu, true);
    menu.addSeparator();

    // The bytes are UTF-8, and juce::String's plain constructor expects ASCII, so they have to go
    // through fromUTF8.
    const auto middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");
    menu.addItem (versionId, "Version " + juce::String (productVersion) + middleDot + orvel::buildDate(),
                  false, false);
    menu.addItem (makerId, "Norvask DSP" + middleDot + "Quarnel Series", false, false);
    return menu;
}

// Acts on the entries that buildHelpMenu adds as enabled. Any other result, including the 0 of a
// dismissed menu, matches no branch and does nothing.
void OrvelAudioProcessorEditor::helpMenuResult (int result)
{
    if (result == manualId)
    {
        orvel::openManual (productWord);
    }
    else if (result == tooltipsId)
    {
        const auto wasOn = tooltipsOn().load();
        // The new state goes into the shared flag for the editors now open and into the
        // preferences for later sessions. This editor adds or drops its tooltip window at once;
        // the others follow on their timer.
        tooltipsOn().exchange (! wasOn);
        norvask::surface::Prefs::set (productWord, "tooltips", ! wasOn);
        if (wasOn)
            tooltipWindow.reset();
        else if (tooltipWindow == nullptr)
            createTooltipWindow();
    }
    else if (result == defaultSizeId)
    {
        windowSize.setWidth (windowSize.defaultWidth());
    }
    else if (result == saveSizeId)
    {
        // The menu's tick compares with this value in memory, so it is set along with the
        // preference; storing the preference alone would leave this editor's tick out of date.
        windowSize.savedDefaultWidth = getWidth();
        norvask::surface::Prefs::set (windowSize.appName, "windowWidth", getWidth());
    }
}

void OrvelAudioProcessorEditor::showHelpMenu()
{
    showMenu (buildHelpMenu(), topBar.helpButton, &OrvelAudioProcessorEditor::helpMenuResult);
}

//==============================================================================
void OrvelAudioProcessorEditor::applyTooltipTexts()
{
    const std::pair<KnobCell*, const char*> cells[] {
        { squeezeCell.get(),
          "SQUEEZE AMOUNT: one-knob VCA compressor on BODY. Threshold, ratio and makeup move together. 0 to 10." },
        { ompfCell.get(), "OMPF INTENSITY: adds 2nd and 3rd harmonics above the note for perceived weight. 0 = off." },
        { pumpCell.get(), "PUMP DEPTH: tempo-synced ducking of BODY, locked to the host transport. 0 to 100 %." },
        { crushInCell.get(),
          "CRUSH INPUT: drives NECK into the FET compressor. Level is compensated: this sets character, not volume." },
        { crushOutCell.get(), "CRUSH OUTPUT: makeup gain after the FET compressor. 5 = unity." },
        { gritDriveCell.get(), "GRIT DRIVE: NECK saturation, level-compensated. 0 = clean bypass." },
    };
    // The value box gets the knob's text with valueHint added, because typing a value is done in
    // the box.
    for (auto [cell, text] : cells)
    {
        cell->knob.setTooltip (text);
        cell->box.setTooltip (juce::String (text) + valueHint);
    }

    ompfFocusSwitch.tips = { "FOCUS 45 Hz: reinforce the lowest notes (E1 to A1). Their 2nd harmonic is added.",
                             "FOCUS 90 Hz: reinforce the upper low end (A1 to E2). Tighter on small speakers." };
    pumpSyncSwitch.tips = { "SYNC 1/4: one duck per beat.", "SYNC 1/8: two ducks per beat.",
                            "SYNC 1/16: four ducks per beat." };
    gritColorSwitch.tips = { "TAPE: soft, odd harmonics with a gentle top roll-off.",
                             "TUBE: 2nd and 3rd harmonics, warm and round.",
                             "DRIVE: diode clipper, hard and forward. For pick and rock bass." };

    squeezeGr.setTooltip ("SQUEEZE gain reduction on BODY, 0 to 12 dB.");
    crushGr.setTooltip ("CRUSH gain reduction on NECK, 0 to 12 dB.");
    overlay->crossoverTip = "CROSSOVER: drag left or right to move the split between BODY and NECK (30 to 200 Hz). "
                            "Double-click resets to 100 Hz.";
    overlay->lowCutTip = "LOW CUT: drag the grey handle to clean up rumble below the note, 24 dB/oct. Drag to the "
                         "left edge for OFF; double-click turns it off. It always stays an octave below the crossover.";
    bodyToneFader.setTooltip ("BODY TONE: tilts the whole low band in a straight line around 63 Hz. Left is DEEP "
                              "(more sub), right is PUNCH (more upper body). +-6 dB at 20 and 200 Hz. The dashed blue "
                              "line on the display shows it.");
    neckToneFader.setTooltip ("NECK TONE: tilts the whole high band in a straight line around 1 kHz. Left is GROWL "
                              "(more low mids), right is CLANK (more attack and string). +-6 dB at 100 Hz and 10 kHz. "
                              "The dashed amber line on the display shows it.");
    bodyToneBox.setTooltip ("BODY TONE, in dB." + valueHint);
    neckToneBox.setTooltip ("NECK TONE, in dB." + valueHint);
    monoButton.setTooltip ("MONO: everything below the crossover in mono. Firm, centred low end for club and master. "
                           "NECK stays stereo.");
    bodyMuteButton.setTooltip ("Mute BODY (below the crossover).");
    bodySoloButton.setTooltip ("Solo BODY (below the crossover).");
    neckMuteButton.setTooltip ("Mute NECK (above the crossover).");
    neckSoloButton.setTooltip ("Solo NECK (above the crossover).");
    bodyLevelFader.setTooltip ("BODY level, in dB. With LINK on, the dashed cap shows where the band actually sits.");
    neckLevelFader.setTooltip ("NECK level, in dB. With LINK on, the dashed cap shows where the band actually sits.");
    inRow.fader.setTooltip ("IN: level into the circuits. Double-click for 0 dB");
    outRow.fader.setTooltip ("OUT: level out of the plug-in. Double-click for 0 dB");
    mixFader.setTooltip ("MIX: dry / processed blend, latency-aligned. 100 % is Orvel alone. Parallel compression and "
                         "drive without losing the attack.");
    bodyLevelBox.setTooltip ("BODY level, in dB." + valueHint);
    neckLevelBox.setTooltip ("NECK level, in dB." + valueHint);
    inRow.valueBox.setTooltip ("IN, in dB." + valueHint);
    outRow.valueBox.setTooltip ("OUT, in dB." + valueHint);
    mixBox.setTooltip ("MIX, in %." + valueHint);
    // One text serves both buttons. "Turning it off here" is meant literally, since it is
    // linkClicked that writes the levels into the faders.
    const juce::String linkTip = "LINK: moving either band fader moves both bands by the same amount, keeping their "
                                 "balance. Works with automation. Turning it off here leaves both faders where they "
                                 "sound.";
    bodyLinkButton.setTooltip (linkTip);
    neckLinkButton.setTooltip (linkTip);
    clipButton.setTooltip ("Lights when the output reaches 0 dBFS. Click to reset.");

    for (int i = 0; i < 5; ++i)
        switches[i].led.setTooltip (juce::String (bayNames[i]) + " on/off. Off is a clean bypass of this module.");

    topBar.prevButton.setTooltip ("Previous preset");
    topBar.nextButton.setTooltip ("Next preset");
    topBar.presetButton.setTooltip ("Preset list");
    topBar.aButton.setTooltip ("Setting A. Click to compare with B");
    topBar.bButton.setTooltip ("Setting B. Click to compare with A");
    topBar.helpButton.setTooltip ("Help and options");
    topBar.powerButton.setTooltip ("Power. Off = bypass");
}

//==============================================================================
void OrvelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Shows wherever the canvas does not reach. At a width of 1000 the canvas is 871 x 1000 / 1180
    // = 738.1 high, so a window of whole pixels can leave part of a row uncovered.
    g.fillAll (norvask::surface::groundLo);
}

void OrvelAudioProcessorEditor::paintCanvas (juce::Graphics& g)
{
    // Never below 1, so for a small window the image is drawn at full design size and scaled down.
    const auto s = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Most repaints only copy the finished image, which spares drawing grain, gradients and text
    // each time a peak reading changes. A missing image or a scale that moved by more than 0.01
    // rebuilds it.
    if (backgroundCache.isNull() || std::abs (s - cacheScale) > 0.01f)
    {
        cacheScale = s;
        // At s = 1.25 this is 1475 x 1089 pixels, while the exact height is 1088.75.
        backgroundCache = juce::Image (juce::Image::ARGB, juce::roundToInt (1180.0f * s), juce::roundToInt (871.0f * s),
                                       true);
        juce::Graphics ig (backgroundCache);
        // Where 871 s is not whole the scaled ground ends inside the last row: cover whole pixels first.
        ig.fillAll (norvask::surface::groundLo);
        ig.addTransform (juce::AffineTransform::scale (s));
        paintStatic (ig);
    }
    // The context counts in canvas units, so the image is shrunk by the factor it was enlarged
    // with, and its pixels land about one to one on the display's.
    g.drawImageTransformed (backgroundCache, juce::AffineTransform::scale (1.0f / s));

    // The peak readings stay out of the cached image because they change while audio plays.
    g.setFont (norvask::ui::monoFont (12.0f));
    g.setColour (norvask::text);
    g.drawText (inRow.peakText + " dB", juce::Rectangle<int> (1067, 770, 81, 16), juce::Justification::centredRight,
                false);
    g.drawText (outRow.peakText + " dB", juce::Rectangle<int> (1067, 814, 81, 16), juce::Justification::centredRight,
                false);
}

// Draws, from back to front and in canvas units, what stays the same between resizes and module
// switches. A plate has to come before the texts and grooves on it. Anything added here that
// depends on a changing value needs backgroundCache dropped when that value changes.
void OrvelAudioProcessorEditor::paintStatic (juce::Graphics& g)
{
    using norvask::ui::drawTracked;
    using norvask::ui::sansFont;
    using norvask::ui::trackedWidth;
    const auto centredLeft = juce::Justification::centredLeft;
    const auto whiteLine = juce::Colours::white.withAlpha ((juce::uint8) 0x12);

    // Ground, grain and vignette.
    const juce::Rectangle<float> all (0.0f, 0.0f, 1180.0f, 871.0f);
    g.setGradientFill (juce::ColourGradient (norvask::surface::groundHi, 590.0f, 330.98f, norvask::surface::groundLo,
                                             0.0f, 871.0f, true));
    g.fillRect (all);
    {
        juce::Path p;
        p.addRectangle (all);
        norvask::surface::fillGrain (g, p, 0.06f);
    }
    {
        // A radial gradient from the canvas centre to the corner, a radius of about 708 units. The
        // extra stop at 0.6 keeps the inner 425 units fully clear, so only the outer part darkens.
        juce::ColourGradient vignette (juce::Colours::transparentBlack, 590.0f, 391.95f,
                                       juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f, 0.0f, true);
        vignette.addColour (0.6, juce::Colours::transparentBlack);
        g.setGradientFill (vignette);
        g.fillRect (all);
    }

    // Analyzer plate and well.
    norvask::surface::drawPlate (g, displayRect.toFloat(), "ANALYZER", "BODY VS NECK");
    const auto w = wellRect.toFloat();
    g.setColour (norvask::display);
    g.fillRoundedRectangle (w, 5.0f);
    g.setColour (norvask::tokens::wellEdge);
    g.drawRoundedRectangle (w.getX() + 0.5f, w.getY() + 0.5f, juce::jmax (w.getWidth() - 1.0f, 0.0f),
                            juce::jmax (w.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xcc));
    g.drawLine (w.getX() + 5.0f, w.getY() + 1.5f, w.getRight() - 5.0f, w.getY() + 1.5f, 2.0f);

    // Legend.
    g.setFont (sansFont (9.0f));
    auto lx = w.getX() + 16.0f;
    const std::pair<juce::Colour, const char*> legend[] {
        { bodyColour, "BODY" }, { neckColour, "NECK" }, { filtColour, "CROSSOVER" }, { juce::Colour (0xff9aa1ab), "LOW CUT" }
    };
    for (auto [colour, label] : legend)
    {
        g.setColour (colour);
        g.fillEllipse (lx + 0.5f, w.getY() + 12.5f, 7.0f, 7.0f);
        const auto tw = trackedWidth (g.getCurrentFont(), label, 1.4f);
        g.setColour (norvask::textDim);
        drawTracked (g, label, { lx + 12.0f, w.getY() + 10.0f, tw + 4.0f, 12.0f }, centredLeft, 1.4f);
        // Entries are spaced by measured text width. The label starts 12 units after lx and is tw
        // wide, so a step of tw + 34 leaves 22 units before the next entry, however long the word
        // is.
        lx += tw + 34.0f;
    }

    // dB scale.
    g.setFont (norvask::ui::monoLightFont (9.0f));
    g.setColour (norvask::textDim);
    // Five labels, 12 dB and 18 units apart: k = 0 prints 12 at y 171 and k = 4 prints 60 at y
    // 243, each behind the minus sign.
    for (int k = 0; k < 5; ++k)
        g.drawText (minus + juce::String (12 * (k + 1)), juce::Rectangle<int> (1114, 171 + 18 * k, 34, 12),
                    centredLeft, false);

    // Section plates: the band word in its colour.
    auto drawSectionPlate = [&g] (juce::Rectangle<int> ri, const char* title, const char* subtitle, juce::Colour colour) {
        const auto r = ri.toFloat();
        norvask::surface::drawPlate (g, r, {}, {});
        g.setFont (sansFont (12.0f));
        const auto tw = trackedWidth (g.getCurrentFont(), title, 2.8f);
        g.setColour (colour);
        drawTracked (g, title, { r.getX() + 16.0f, r.getY(), juce::jmax (tw + 4.0f, 0.0f), 40.0f },
                     juce::Justification::centredLeft, 2.8f);
        g.setColour (norvask::textDim);
        g.setFont (sansFont (9.0f));
        // The subtitle starts 12 units after the measured title. Taking tw off its width makes the
        // box end 316 units from the plate's left edge for either title, clear of the MONO button,
        // which starts at 354 in BODY.
        drawTracked (g, subtitle, { r.getX() + 28.0f + tw, r.getY(), juce::jmax (288.0f - tw, 0.0f), 40.0f },
                     juce::Justification::centredLeft, 1.4f);
    };
    auto drawCaption = [&g] (const char* text, int cx, int y) {
        g.setColour (norvask::textDim);
        g.setFont (sansFont (9.0f));
        drawTracked (g, text, { (float) (cx - 60), (float) (y - 9), 120.0f, 11.0f }, juce::Justification::centred, 1.4f);
    };
    // A dark line with a faint light one beside it, one unit to the right or below, looks
    // engraved. Callers pass coordinates ending in .5, so that at scale 1 a line fills one row of
    // pixels instead of half covering two.
    auto groovePair = [&g, whiteLine] (float x1, float y1, float x2, float y2, bool vertical) {
        g.setColour (norvask::surface::groove);
        g.drawLine (x1, y1, x2, y2, 1.0f);
        g.setColour (whiteLine);
        if (vertical)
            g.drawLine (x1 + 1.0f, y1, x2 + 1.0f, y2, 1.0f);
        else
            g.drawLine (x1, y1 + 1.0f, x2, y2 + 1.0f, 1.0f);
    };

    drawSectionPlate (bodyRect, "BODY", "LOW BAND", bodyColour);
    drawSectionPlate (neckRect, "NECK", "HIGH BAND", neckColour);

    // Grooves between bays (not before SQUEEZE or CRUSH: their left edges are the section edges).
    for (int i : { 1, 2, 4 })
    {
        const auto x = (float) std::round (bays[i].getX()) + 0.5f;
        groovePair (x, 369.0f, x, 608.0f, true);
    }

    // Tone and volume rows.
    const std::tuple<juce::Rectangle<int>, const char*, const char*> rows[] {
        { bodyRect, "DEEP", "PUNCH" }, { neckRect, "GROWL", "CLANK" }
    };
    for (auto [r, low, high] : rows)
    {
        const auto sx = (float) r.getX();
        const auto x1 = sx + 1.0f, x2 = sx + (float) r.getWidth() - 1.0f;
        groovePair (x1, 608.5f, x2, 608.5f, false);
        g.setColour (norvask::text);
        g.setFont (sansFont (11.0f));
        drawTracked (g, "TONE", { sx + 16.0f, 620.0f, 70.0f, 16.0f }, centredLeft, 2.2f);
        groovePair (x1, 648.5f, x2, 648.5f, false);
        // groovePair leaves its own colour set, so the text colour has to be chosen again after
        // each call.
        g.setColour (norvask::text);
        g.setFont (sansFont (11.0f));
        drawTracked (g, "VOLUME", { sx + 16.0f, 660.0f, 70.0f, 16.0f }, centredLeft, 2.2f);
        g.setColour (norvask::textDim);
        g.setFont (sansFont (9.0f));
        // The low label's box ends at sx + 142 and the high one starts at sx + 428. Both are 4
        // units outside the tone fader, which resized places from sx + 146 to sx + 424.
        drawTracked (g, low, { sx + 80.0f, 622.0f, 62.0f, 12.0f }, juce::Justification::centredRight, 1.4f);
        drawTracked (g, high, { sx + 428.0f, 622.0f, 60.0f, 12.0f }, centredLeft, 1.4f);
    }

    // Bay names dim with their modules.
    for (int i = 0; i < 5; ++i)
    {
        // Uses the same test and the same 0.4 as timerCallback, so a module's name dims together
        // with its controls.
        const auto a = param (bayBypass[i]) != nullptr && rawValue (bayBypass[i]) > 0.5f ? 0.4f : 1.0f;
        const auto& b = bays[i];
        g.setColour (norvask::text.withAlpha (a));
        g.setFont (sansFont (11.0f));
        drawTracked (g, bayNames[i], { b.getX(), 381.0f, b.getWidth(), 14.0f }, juce::Justification::centred, 2.2f);
        g.setColour (norvask::textDim.withAlpha (a));
        g.setFont (sansFont (9.0f));
        drawTracked (g, bayDescs[i], { b.getX(), 400.0f, b.getWidth(), 11.0f }, juce::Justification::centred, 1.4f);
    }

    drawCaption ("FOCUS", bayCentre (1), 598);
    drawCaption ("SYNC", bayCentre (2), 598);
    drawCaption ("COLOR", bayCentre (4), 598);
    // 719 and 837 are the centres of the two CRUSH knobs, which resized places at 669 and 787 with
    // a width of 100.
    drawCaption ("INPUT", 719, 574);
    drawCaption ("OUTPUT", 837, 574);

    // IN-OUT plate.
    norvask::surface::drawPlate (g, bottomRect.toFloat(), "IN-OUT", {});
    g.setColour (norvask::text);
    g.setFont (sansFont (11.0f));
    drawTracked (g, "MIX", { 32.0f, 792.0f, 70.0f, 16.0f }, centredLeft, 2.2f);
    drawTracked (g, "IN", { 432.0f, 770.0f, 70.0f, 16.0f }, centredLeft, 2.2f);
    drawTracked (g, "OUT", { 432.0f, 814.0f, 70.0f, 16.0f }, centredLeft, 2.2f);
    // The two grooves split the plate into three parts: the mix box ends at 385 and the row labels
    // start at 432; the value boxes end at 820 and the meters start at 868.
    groovePair (411.5f, 746.0f, 411.5f, 854.0f, true);
    groovePair (845.5f, 746.0f, 845.5f, 854.0f, true);

    g.setColour (norvask::tokens::scaleInk);
    g.setFont (norvask::ui::monoFont (8.0f));
    g.drawText ("DRY", juce::Rectangle<int> (90, 814, 30, 10), juce::Justification::centred, false);
    g.drawText ("WET", juce::Rectangle<int> (270, 814, 30, 10), juce::Justification::centred, false);
}
