// PUMP's note value as the user picks it, through the processor with a host: the ducks come once per note of
// the host's tempo, on its grid, and go on once per note when the transport is there but stopped, running on
// from where the playing transport last put it.
#include <gtest/gtest.h>
#include "ProcessorFixture.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace
{
using orvel::test::Host;
using orvel::test::PlayingTransport;

constexpr int block = 512;

// DC passes BODY untouched at the defaults, so the output is the level PUMP leaves of it. The transport
// starts at `startPpq` and plays for the first `playFor` samples (rounded up to a block), then stops where it
// is, as a host's stopped transport reports the same position block after block.
std::vector<float> duckedDc (double rate, double bpm, float sync, double startPpq, int playFor, int length)
{
    Host h (rate, 1, block);
    h.set ("pum", 100.0f);
    h.set ("pumSync", sync);
    PlayingTransport transport;
    transport.bpm = bpm;
    transport.ppq = startPpq;
    h.processor.setPlayHead (&transport);

    juce::AudioBuffer<float> buffer (1, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int pos = 0; pos < length; pos += block)
    {
        transport.playing = pos < playFor;
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, block);
        h.processor.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        if (transport.playing)
            transport.ppq += block / rate * bpm / 60.0;
    }
    h.processor.setPlayHead (nullptr);
    return out;
}

// Fractional sample positions from `from` on where the level falls through half of the undipped DC.
std::vector<double> halfwayDown (const std::vector<float>& x, size_t from)
{
    std::vector<double> at;
    const double level = 0.25;
    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
        if (x[i - 1] >= level && x[i] < level)
            at.push_back ((double) i - 1.0 + (x[i - 1] - level) / (x[i - 1] - x[i]));
    return at;
}

struct SyncCase
{
    double rate, bpm;
    float sync; // the choice's index: 1/4, 1/8, 1/16
    double beatsPerNote;
};

std::ostream& operator<< (std::ostream& os, const SyncCase& c)
{
    return os << c.rate << " Hz, " << c.bpm << " BPM, " << c.beatsPerNote << " beats";
}

class PumpSync : public ::testing::TestWithParam<SyncCase>
{
};

// DC from half a note before bar 1, the transport playing for `playingNotes` notes past bar 1 and stopped
// from there on: `notes` ducks, each starting on its note, the same short way into it every time and in its
// first third.
void expectDucksOnTheGrid (const SyncCase& p, int notes, double playingNotes)
{
    const double note = 60.0 / p.bpm * p.beatsPerNote * p.rate; // samples
    // Half a note of pre-roll lets the DC's own start settle in the band filters before bar 1.
    const double bar1 = 0.5 * note;
    const int length = (int) (bar1 + (notes - 0.5) * note);
    const int playFor = std::min (length, (int) (bar1 + playingNotes * note));
    const auto out = duckedDc (p.rate, p.bpm, p.sync, -0.5 * p.beatsPerNote, playFor, length);
    auto ducks = halfwayDown (out, (size_t) bar1);
    ASSERT_EQ ((int) ducks.size(), notes) << "stopped at sample " << playFor;
    for (auto& d : ducks)
        d -= bar1;

    const double offset = ducks[0];
    EXPECT_GT (offset, 0.0);
    EXPECT_LT (offset, note / 3.0);
    for (int k = 1; k < notes; ++k)
        EXPECT_NEAR (ducks[(size_t) k] - k * note, offset, 1.0)
            << "duck " << k << " of " << note << "-sample notes, " << (k * note + bar1 < playFor ? "playing" : "stopped");
}

TEST_P (PumpSync, DucksOncePerNoteOfTheHostTempo) { expectDucksOnTheGrid (GetParam(), 8, 8.0); }

// Played up to bar 5 and a bit, then stopped: the ducks go on with no gap or jump, on the grid the playing
// transport set.
TEST_P (PumpSync, RunsOnFromTheLastLockedPhase) { expectDucksOnTheGrid (GetParam(), 12, 4.4); }

// Never played, the transport parked somewhere: PUMP still ducks once per note of the host's tempo (not
// a default one), and deep.
TEST_P (PumpSync, DucksOncePerNoteOfTheHostTempoWhenNeverPlayed)
{
    const auto p = GetParam();
    const double note = 60.0 / p.bpm * p.beatsPerNote * p.rate;
    const int notes = 10;
    const auto out = duckedDc (p.rate, p.bpm, p.sync, 37.3, 0, (int) ((notes + 0.5) * note));
    // From half a note in: the band filters' start on the DC is over by then.
    const auto ducks = halfwayDown (out, (size_t) (0.5 * note));
    ASSERT_GE ((int) ducks.size(), notes - 1);
    for (size_t k = 1; k < ducks.size(); ++k)
        EXPECT_NEAR (ducks[k] - ducks[k - 1], note, 1.0) << "duck " << k << " of " << note << "-sample notes";

    // Each note dips to near silence and comes back to the undipped level.
    const auto from = (size_t) (0.5 * note);
    EXPECT_LT (*std::min_element (out.begin() + (long) from, out.end()), 0.05f);
    EXPECT_GT (*std::max_element (out.begin() + (long) from, out.end()), 0.45f);
}

INSTANTIATE_TEST_SUITE_P (NoteTempoRate, PumpSync,
                          ::testing::Values (SyncCase { 48000.0, 96.0, 0.0f, 1.0 }, SyncCase { 48000.0, 96.0, 1.0f, 0.5 },
                                             SyncCase { 48000.0, 96.0, 2.0f, 0.25 }, SyncCase { 48000.0, 140.0, 0.0f, 1.0 },
                                             SyncCase { 48000.0, 140.0, 1.0f, 0.5 }, SyncCase { 48000.0, 140.0, 2.0f, 0.25 },
                                             SyncCase { 44100.0, 96.0, 2.0f, 0.25 }, SyncCase { 44100.0, 140.0, 1.0f, 0.5 },
                                             SyncCase { 96000.0, 140.0, 2.0f, 0.25 }));
} // namespace
