/*
 * Mirrors the drag state of each tracked slider in a flag, so that closeAll can end just the
 * gestures still open.
 */
#include "editor/OpenGestures.h"

namespace orvel
{
void OpenGestures::track (juce::Slider& slider, juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return;
    const auto index = entries.size();
    entries.push_back ({ &slider, parameter, false });
    // Index, not pointer: the vector may still grow while the editor is being built.
    slider.onDragStart = [this, index] { entries[index].open = true; };
    slider.onDragEnd = [this, index] { entries[index].open = false; };
}

void OpenGestures::closeAll()
{
    for (auto& e : entries)
    {
        // The callbacks hold this object and an index, so they are removed before the flag is read
        // and no later drag can change it.
        e.slider->onDragStart = nullptr;
        e.slider->onDragEnd = nullptr;
        if (e.open)
        {
            e.open = false;
            e.parameter->endChangeGesture();
        }
    }
}

int OpenGestures::numOpen() const
{
    int n = 0;
    for (const auto& e : entries)
        n += e.open ? 1 : 0;
    return n;
}
} // namespace orvel
