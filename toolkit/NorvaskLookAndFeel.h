#pragma once
// House look-and-feel: palette colour IDs, popup menus, combo boxes, text buttons, rotary sliders.
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "toolkit/Palette.h"

class NorvaskLookAndFeel : public juce::LookAndFeel_V4
{
public:
    struct Bare {};
    struct HouseDefault;

    // Applies the house colours without touching the process-wide default.
    explicit NorvaskLookAndFeel (Bare);
    // As Bare, then shares (creating if needed) the house default installed on the desktop.
    NorvaskLookAndFeel();
    ~NorvaskLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColourToUse) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Empty for Bare look-and-feels; otherwise keeps the house default alive.
    std::shared_ptr<HouseDefault> houseDefault;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NorvaskLookAndFeel)
};

// One process-wide house look-and-feel, installed as JUCE's desktop default while any
// non-Bare house look-and-feel holds it, so menus and alerts in their own windows look the same.
struct NorvaskLookAndFeel::HouseDefault
{
    HouseDefault();
    ~HouseDefault();

    // Message thread only.
    static std::shared_ptr<HouseDefault> get();

    NorvaskLookAndFeel lookAndFeel { Bare{} };

    JUCE_DECLARE_NON_COPYABLE (HouseDefault)
};
