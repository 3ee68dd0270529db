// Built with the reference engine's include folder first and its names remapped (see CMakeLists.txt).
#include "ReferenceRender.h"
#include "RenderDriver.h"

juce::AudioBuffer<float> renderWithReferenceEngine (const juce::AudioBuffer<float>& input, int preset,
                                                    const std::vector<std::pair<const char*, float>>& settings,
                                                    int blockSize,
                                                    const std::vector<std::tuple<int, const char*, float>>& changes)
{
    return orvel::sound::render (input, preset, settings, blockSize, changes);
}

int referenceEnginePresetCount()
{
    OrvelAudioProcessor processor;
    return processor.getNumPrograms();
}
