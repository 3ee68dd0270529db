#pragma once
#include <juce_core/juce_core.h>

namespace orvel::render
{
// An unbuffered output stream on a file that records the first failing write, seek, sync or close as an
// errno in `failure`, which outlives the stream: JUCE's format writers own their stream and finish their
// header only when they delete it, so a failure there can't be returned to anyone.
class CheckedFileStream final : public juce::OutputStream
{
public:
    // Writes through its own duplicate of `fd` (a file just made, written from its start); failure is set
    // if that can't be had.
    CheckedFileStream (int fd, int& failure);
    // Syncs the data to the disk and closes the file, so a full disk is reported here at the latest.
    ~CheckedFileStream() override;

    void flush() override {}
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool record (int error);

    int fd = -1;
    int& failure;
    juce::int64 position = 0;
};
} // namespace orvel::render
