#pragma once
// BODY / NECK band-level fader: a house fader that can also mark, with a dashed cap, the band's
// effective level while LINK shifts it away from the fader's own value.
#include <juce_gui_basics/juce_gui_basics.h>
#include "toolkit/surface/ValuePanels.h"
#include "toolkit/ui/ValueControls.h"

namespace orvel::gui
{
class BandFader : public norvask::surface::AltReset<norvask::ui::Fader>
{
public:
    explicit BandFader (juce::Colour fillColour);
    ~BandFader() override;

    void paint (juce::Graphics&) override;

    // Where the cap goes: the thumb's x for that level, limited to the track.
    float capX() const;

    // Written by the editor's timer.
    juce::Colour capColour;
    float capLevel = 0.0f;
    bool showCap = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandFader)
};
} // namespace orvel::gui
