#pragma once
#include <juce_core/juce_core.h>

namespace orvel::render
{
// Where a chunk the decoder needs sits in the file: its header's offset and its whole length, header
// and pad byte included.
struct ChunkSpan
{
    juce::int64 at = -1, bytes = 0;
};

// What a walk over the chunks of a WAV (RIFF, RIFX, RF64, BW64) or AIFF/AIFF-C file finds. Decoders trust
// the chunk sizes and quietly read a cut file as a short one, or a misplaced chunk as no audio at all, so
// the walk is what names a malformed layout; and the decoder is then shown only the chunks found here.
struct ChunkWalk
{
    int readError = 0;             // the errno of a read that failed: then nothing else here holds
    juce::String malformed;        // what is wrong with the layout; empty when it is sound
    juce::int64 declaredBytes = 0; // audio bytes the header promises
    juce::int64 presentBytes = 0;  // audio bytes the file holds
    juce::int64 bytesPerBlock = 0; // one frame, or one block of a block-coded encoding; 0 when unknown
    juce::int64 framesPerBlock = 1;
    juce::String encoding;         // the encoding as the header names it, e.g. "format tag 0x0055"
    juce::String unsupported;      // an encoding the header describes that no decoder here reads; empty if none
    int channels = 0;              // from the format chunk
    double sampleRate = 0.0;
    // A data size written before the length was known (0, 0xFFFFFFFF, or the largest whole frames below
    // 0x7ffff000 that sox writes to a pipe), on a data chunk that is the file's last: the audio runs to
    // the end of the file, in whole frames.
    bool streamed = false;

    ChunkSpan format;          // 'fmt ' or COMM
    ChunkSpan extra;           // WAV's 'fact' or AIFF-C's FVER, when there is one
    juce::int64 audioAt = -1;  // the first audio byte (for AIFF, after SSND's offset)
    juce::int64 audioBytes = 0; // the audio as the decoder should see it
};

// Chunks beyond this are refused: no audio file needs them, and each costs a read.
constexpr int kMaxChunks = 65536;

// Walks the file open at `fd` (read at positions; the descriptor is left as it was). `container` is the
// file's first four bytes: "RIFF", "RIFX", "RF64", "BW64" or "FORM".
ChunkWalk walkChunks (int fd, const char* container);

// Header text as it can safely reach a terminal: bytes outside printable ASCII, and the backslash, as \xNN.
juce::String escapedHeaderText (const char* bytes, size_t length);
} // namespace orvel::render
