/*
 * Presents one fixed program to the host; its requests to change program are ignored.
 */
#include "engine/PluginProcessor.h"

int OrvelAudioProcessor::getNumPrograms() { return 1; }
int OrvelAudioProcessor::getCurrentProgram() { return currentProgram.load(); }
void OrvelAudioProcessor::setCurrentProgram (int) {}
const juce::String OrvelAudioProcessor::getProgramName (int) { return "Init (Neutral)"; }
