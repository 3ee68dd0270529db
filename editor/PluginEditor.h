/*
 * Declares the plug-in window: a canvas for the crossover overlay, knobs, faders and switches,
 * with JUCE attachments between controls and processor parameters. An edit passes from a control
 * through its attachment to the parameter, and host changes return the same way, while the dashed
 * caps on the band faders are written from the timer. Each menu is split into a builder and a
 * result method that must agree on item numbers. Members are destroyed in reverse order of
 * declaration, so their sequence is part of how the class works.
 */
#pragma once
// The product's window: every control on one 1180 x 871 design canvas, scaled as a whole.
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "engine/PluginProcessor.h"
#include "editor/OpenGestures.h"
#include "editor/gui/BandFader.h"
#include "editor/gui/CrossoverOverlay.h"
#include "editor/gui/GrColumn.h"
#include "toolkit/OrvelLookAndFeel.h"
#include "toolkit/SRGBLayer.h"
#include "toolkit/surface/InOutPanel.h"
#include "toolkit/surface/ProTopBar.h"
#include "toolkit/surface/ValuePanels.h"
#include "toolkit/surface/WindowSize.h"
#include "toolkit/ui/Analyzer.h"
#include "toolkit/ui/Switches.h"
#include "toolkit/ui/ValueControls.h"

// The process-wide tooltip switch, read once from the preferences and then written only by the help menu.
std::atomic<bool>& tooltipsOn();

class OrvelAudioProcessorEditor : public juce::AudioProcessorEditor,
                                  public juce::Timer
{
public:
    explicit OrvelAudioProcessorEditor (OrvelAudioProcessor&);
    ~OrvelAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Hosts ask this to find the parameter behind a component; by JUCE's contract the answer is a
    // parameter index, or -1 for none.
    int getControlParameterIndex (juce::Component&) override;
    // JUCE calls this on the message thread, so it may touch components directly.
    void timerCallback() override;

    void updateTopBar();
    void showPresetMenu();
    void showHelpMenu();
    void applyTooltipTexts();
    void syncLinkButtons();

    // Menu contents and their results, apart from showing them, so the actions can be driven directly.
    juce::PopupMenu buildPresetMenu();
    // PopupMenu reports 0 when it is dismissed without a choice, so 0 cannot serve as an item
    // number.
    void presetMenuResult (int result);
    juce::PopupMenu buildHelpMenu();
    void helpMenuResult (int result);
    void compare (int slot);
    void setPower (bool on);
    void linkClicked();
    void clipClicked();

    // One rotary control with its readout and binding.
    struct KnobCell
    {
        KnobCell (juce::RangedAudioParameter& parameter, juce::Colour colour, const juce::String& suffix);

        norvask::surface::ProKnob knob;
        norvask::surface::ProValueBox box;
        // Declared after the knob because it listens to it: it is built once the knob exists and
        // detaches before the knob is destroyed.
        juce::SliderParameterAttachment attachment;
    };

    // A module bay's on/off LED (toggle state = the module's bypass) and the controls it dims.
    struct ModuleSwitch
    {
        norvask::ui::ModuleLed led;
        // Not a copy: the text it points to must live as long as the switch, as a string literal
        // does.
        const char* paramId = nullptr;
        std::unique_ptr<juce::ButtonParameterAttachment> attachment;
        // Borrowed pointers; the components are owned elsewhere.
        std::vector<juce::Component*> dependents;
        bool bypassed = false;
    };

    class Canvas : public juce::Component
    {
    public:
        ~Canvas() override = default;
        void paint (juce::Graphics& g) override
        {
            // Calling an empty std::function throws, so a canvas without a painter draws nothing.
            if (onPaint)
                onPaint (g);
        }
        std::function<void (juce::Graphics&)> onPaint;
    };

    using SegmentSwitch = norvask::surface::SegmentTips<norvask::ui::SegmentedControl>;
    using ToneFader = norvask::surface::AltReset<norvask::ui::Fader>;

    OrvelAudioProcessor& processorRef;
    // Stands ahead of the controls so that it is destroyed after them; a JUCE look-and-feel must
    // outlive the components using it.
    OrvelLookAndFeel laf;
    Canvas canvas;
    norvask::surface::ProTopBar topBar { "ORVEL", "BASS ENHANCER & SHAPER" };
    norvask::ui::Analyzer analyzer;
    std::unique_ptr<orvel::gui::CrossoverOverlay> overlay;
    // KnobCell has no default constructor, so cells are held by pointer and stay null until they
    // are created with their parameter.
    std::unique_ptr<KnobCell> squeezeCell, ompfCell, pumpCell;
    SegmentSwitch ompfFocusSwitch;
    SegmentSwitch pumpSyncSwitch;
    orvel::gui::GrColumn squeezeGr;
    norvask::ui::LedButton monoButton { "MONO", norvask::ui::LedButton::Role::toggle, 9.0f, 4.0f, true };
    norvask::ui::LedButton bodyMuteButton { "MUTE", norvask::ui::LedButton::Role::mute, 9.0f, 4.0f, false };
    norvask::ui::LedButton bodySoloButton { "SOLO", norvask::ui::LedButton::Role::solo, 9.0f, 4.0f, false };
    std::unique_ptr<KnobCell> crushInCell, crushOutCell, gritDriveCell;
    SegmentSwitch gritColorSwitch;
    orvel::gui::GrColumn crushGr;
    norvask::ui::LedButton neckMuteButton { "MUTE", norvask::ui::LedButton::Role::mute, 9.0f, 4.0f, false };
    norvask::ui::LedButton neckSoloButton { "SOLO", norvask::ui::LedButton::Role::solo, 9.0f, 4.0f, false };
    // Follows the mono, mute and solo buttons, so its attachments go before those buttons do. An
    // attachment for a button declared further down would outlive that button.
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;
    ToneFader bodyToneFader;
    ToneFader neckToneFader;
    // Each value box takes its fader as a constructor argument, so the fader has to be declared
    // above it.
    norvask::surface::ProValueBox bodyToneBox { bodyToneFader, "dB", true };
    norvask::surface::ProValueBox neckToneBox { neckToneFader, "dB", true };
    orvel::gui::BandFader bodyLevelFader;
    orvel::gui::BandFader neckLevelFader;
    norvask::surface::ProValueBox bodyLevelBox { bodyLevelFader, "dB", true };
    norvask::surface::ProValueBox neckLevelBox { neckLevelFader, "dB", true };
    norvask::ui::LedButton bodyLinkButton { "LINK", norvask::ui::LedButton::Role::toggle, 9.0f, 4.0f, true };
    norvask::ui::LedButton neckLinkButton { "LINK", norvask::ui::LedButton::Role::toggle, 9.0f, 4.0f, true };
    ToneFader mixFader;
    norvask::surface::ProValueBox mixBox { mixFader, "%", false };
    // Comes after the tone, level and mix faders, so attachments to them detach while the faders
    // still exist.
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    norvask::surface::InOutPanel::Row inRow;
    norvask::surface::InOutPanel::Row outRow;
    norvask::ui::LedButton clipButton { "CLIP", norvask::ui::LedButton::Role::alert, 8.0f, 3.0f, false };
    ModuleSwitch switches[5];
    juce::Rectangle<int> displayRect, wellRect, bodyRect, neckRect, bottomRect;
    juce::Image backgroundCache;
    float cacheScale = 0.0f;
    // No program has index -1, so the first comparison with a real index sees a difference.
    int lastProgram = -1;
    bool clipLatched = false;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    norvask::SRGBLayer srgbLayer { *this };
    norvask::WindowSize windowSize { *this, "Orvel", 1180, 871, 590, 2360, 0, false };
    // Destroyed first; the destructor has already closed every drag the host still sees as open.
    orvel::OpenGestures openGestures;

private:
    juce::RangedAudioParameter* param (const char* id) const;
    float rawValue (const char* id) const;
    // Where the bands sit with LINK on, from their levels and the processor's anchors.
    OrvelAudioProcessor::BandLevels linkedLevels (float bodyDb, float neckDb) const;
    void showOnCanvas (juce::Component& c);
    void bindSlider (juce::Slider& slider, juce::Component& box, const char* id, bool defaultReturn);
    void paintCanvas (juce::Graphics& g);
    void paintStatic (juce::Graphics& g);
    void createTooltipWindow();
    // The handler is a member pointer, so presetMenuResult and helpMenuResult both fit.
    void showMenu (juce::PopupMenu menu, juce::Component& target, void (OrvelAudioProcessorEditor::*onResult) (int));

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvelAudioProcessorEditor)
};
