#pragma once
// The frozen reference engine, reached without its headers (its classes carry other names).
#include <juce_audio_basics/juce_audio_basics.h>

#include <tuple>
#include <utility>
#include <vector>

juce::AudioBuffer<float> renderWithReferenceEngine (const juce::AudioBuffer<float>& input, int preset,
                                                    const std::vector<std::pair<const char*, float>>& settings,
                                                    int blockSize,
                                                    const std::vector<std::tuple<int, const char*, float>>& changes);
int referenceEnginePresetCount();
