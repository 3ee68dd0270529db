// JUCE's FLAC codec, compiled for the renderer alone: the plug-in's shared code leaves it out, so the
// plug-in binaries need no libFLAC. The module's codec source expects the module header before it.
#include <juce_audio_formats/juce_audio_formats.h>

#if ! JUCE_USE_FLAC || JUCE_INCLUDE_FLAC_CODE
 #error "the renderer links the system's libFLAC through JUCE's codec"
#endif

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
