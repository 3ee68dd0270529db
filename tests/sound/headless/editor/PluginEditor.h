#pragma once
// Stands in for the editor in builds without the GUI code (the arm64 sound test): the processor's
// sources compile unchanged, and nothing there opens an editor.
#include <juce_audio_processors/juce_audio_processors.h>

class OrvelAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    using juce::GenericAudioProcessorEditor::GenericAudioProcessorEditor;
};
